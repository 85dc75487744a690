#!/bin/sh
# Unpacks the portable .tar.gz that a release's build made in a folder of its own and checks what
# it holds and the protections of its program, which is static-pie: hardening-check sees the
# functions a program imports, which a static one has none of, so it checks the rest, and the
# program's own symbols show its stack protection and its fortified functions. Every file in it
# carries the time of the release's commit, which the file TIME holds, as built from its tarball,
# where there is no .git.
#   check_portable_archive.sh PACKAGES TIME WORK   (PACKAGES: where the build left the .tar.gz)
set -eu
packages=$1 commit_time=$(cat "$2") work=$3
set -- "$(find "$packages" -name 'matrix-report-*-linux-*.tar.gz')"
{ [ $# -eq 1 ] && [ -f "$1" ]; } || { echo "not one portable .tar.gz in $packages"; exit 1; }
archive=$1
rm -rf "$work"
mkdir -p "$work/root"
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
times=$(TZ=UTC tar -tvzf "$archive" --full-time | awk '{ print $4 " " $5 }' | sort -u)
expected=$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
[ "$times" = "$expected" ] || fail "its files carry $times, not the commit's time $expected"
echo "$(basename "$archive"): its program static-pie, stack protected, fortified; its files at the commit's time"
