#!/bin/sh
# Makes the portable .tar.gz of a build folder in a folder of its own, unpacks it there and checks
# what it holds and the protections of its program, which is static-pie: hardening-check sees the
# functions a program imports, which a static one has none of, so it checks the rest, and the
# program's own symbols show its stack protection and its fortified functions.
#   check_portable_archive.sh BUILD WORK CPACK
set -eu
build=$1 work=$2 cpack=$3

rm -rf "$work"
mkdir -p "$work"
(cd "$build" && "$cpack" -G TGZ -B "$work" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; exit 1; }
set -- "$work"/*.tar.gz
{ [ $# -eq 1 ] && [ -f "$1" ]; } || { echo "not one .tar.gz in $work"; exit 1; }
archive=$1
mkdir "$work/root"
tar -xzf "$archive" -C "$work/root"
folder=$work/root/$(basename "$archive" .tar.gz)

fail() { echo "$archive: $*"; exit 1; }
for path in bin/matrix-report share/man/man1/matrix-report.1.gz \
  share/doc/matrix-report/NEWS.md share/doc/matrix-report/LICENSE; do
  [ -f "$folder/$path" ] || fail "no $path"
done
program=$folder/bin/matrix-report
readelf -lW "$program" | grep -q '^ *INTERP ' && fail "its program is not static"
readelf -hW "$program" | grep -q 'Type: *DYN' || fail "its program is not position-independent"
hardening-check --nostackprotector --nofortify --nocfprotection "$program"
symbols=$(readelf -sW "$program")
printf '%s\n' "$symbols" | grep -q ' __stack_chk_fail$' || fail "its program has no stack protection"
printf '%s\n' "$symbols" | grep -Eq ' __[a-z0-9_]+_chk$' || fail "its program has no fortified function"
echo "$program: static-pie, stack protected, fortified"
