#!/bin/sh
# Makes the Debian package of a build folder in a folder of its own, unpacks it there (nothing is
# installed on the machine) and checks it: what it holds and its fields, its architecture against
# its program's, lintian with no error or warning, and the protections of its program. The
# end-to-end tests of the transcript then run the program it holds.
#   check_deb.sh BUILD WORK CPACK VERSION
set -eu
build=$1 work=$2 cpack=$3 version=$4

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && "$cpack" -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
set -- "$work"/*.deb
{ [ $# -eq 1 ] && [ -f "$1" ]; } || { echo "not one .deb in $work"; exit 1; }
deb=$1
dpkg-deb -x "$deb" "$work/root"

fail() { echo "$deb: $*"; exit 1; }
for path in usr/bin/matrix-report usr/share/man/man1/matrix-report.1.gz \
  usr/share/doc/matrix-report/README.md usr/share/doc/matrix-report/copyright \
  usr/share/doc/matrix-report/changelog.gz; do
  [ -f "$work/root/$path" ] || fail "no /$path"
done
for field in Package Version Section Maintainer Description Architecture Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "not version $version"
gzip -dc "$work/root/usr/share/doc/matrix-report/changelog.gz" | head -n 1 | grep -q "($version)" ||
  fail "its changelog does not begin with version $version"

# The package's architecture is its program's.
machine=$(readelf -h "$work/root/usr/bin/matrix-report" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*) expected=amd64 ;;
  *AArch64*) expected=arm64 ;;
  *80386*) expected=i386 ;;
  *) expected="the architecture of $machine" ;;
esac
[ "$(dpkg-deb -f "$deb" Architecture)" = "$expected" ] ||
  fail "made for $(dpkg-deb -f "$deb" Architecture), its program for $expected"

findings=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || linted=failed
printf '%s\n' "$findings" | grep -v 'running with root privileges' || true
[ "${linted:-}" != failed ] || fail "lintian finds an error or a warning"

# Debian 12's own start files carry no control-flow marks, so no program linked with them can.
hardening-check --nocfprotection "$work/root/usr/bin/matrix-report"
