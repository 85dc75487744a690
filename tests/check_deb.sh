#!/bin/sh
# Makes the Debian package in the build folder, unpacks it into a folder of its own (nothing is
# installed on the machine) and checks what it holds: the program, whose transcript the end-to-end
# tests check, the manual page and the README, and the package's fields.
#   check_deb.sh BUILD CPACK PROGRAM_TESTS
set -eu
build=$1 cpack=$2 program_tests=$3
command -v dpkg-deb >/dev/null || { echo "no dpkg-deb: the Debian package is not checked"; exit 77; }

work=$build/deb-check
rm -rf "$work"
mkdir -p "$work"
(cd "$build" && "$cpack" -G DEB -B "$work" >"$work/cpack.log") || { cat "$work/cpack.log"; exit 1; }
set -- "$work"/*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "not one .deb in $work"; exit 1; }
deb=$1
dpkg-deb -x "$deb" "$work/root"

fail() { echo "$deb: $*"; exit 1; }
[ -x "$work/root/usr/bin/matrix-report" ] || fail "no /usr/bin/matrix-report"
[ -f "$work/root/usr/share/man/man1/matrix-report.1" ] || fail "no manual page"
[ -f "$work/root/usr/share/doc/matrix-report/README.md" ] || fail "no README"
for field in Package Version Section Maintainer Description; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
[ -z "$(dpkg-deb -f "$deb" Depends)" ] || fail "it depends on $(dpkg-deb -f "$deb" Depends)"

MATRIX_REPORT_PROGRAM_UNDER_TEST=$work/root/usr/bin/matrix-report \
  "$program_tests" --gtest_brief=1 --gtest_filter='Transcript.*:*/HeldOutput.*'
