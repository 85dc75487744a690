#!/bin/sh
# Copies the project's sources twice, into folders of different names, makes the packages of each
# copy with a package workflow preset, and checks that each package is the same bytes in both.
#   check_reproducible.sh SOURCE WORK PRESET PATTERN...   (PATTERN: a package's name, as *.deb)
# Both take their time from the last commit, as the package build of a clone does.
set -eu
source=$1 work=$2 preset=$3
shift 3

SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct)
export SOURCE_DATE_EPOCH
rm -rf "$work"
builds=
for copy in first second-copy; do
  mkdir -p "$work/$copy"
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf -) | tar -xf - -C "$work/$copy"
  (cd "$work/$copy" && cmake --workflow --preset "$preset" >"$work/$copy.log" 2>&1) &
  builds="$builds $!"
done
status=0
for build in $builds; do
  wait "$build" || status=1
done
[ $status -eq 0 ] || { cat "$work/first.log" "$work/second-copy.log"; exit 1; }

# Each package that the first build made, found by name in the folder of packages of each.
for pattern in "$@"; do
  made=$(find "$work/first" -maxdepth 2 -path '*/build-*' -name "$pattern")
  [ -n "$made" ] || { echo "no package matches $pattern"; exit 1; }
  for package in $made; do
    twin=$work/second-copy/${package#"$work"/first/}
    cmp "$package" "$twin" || { echo "$(basename "$package") differs between two builds"; exit 1; }
    echo "$(basename "$package"): the same bytes from both builds"
  done
done
