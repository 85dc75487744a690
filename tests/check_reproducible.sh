#!/bin/sh
# Builds a package twice with reprotest, from a copy of the sources as a release tarball holds
# them, the second build varied in its umask, clock, time zone, locale, build path, environment,
# kernel, number of processors, home, file order, and host and domain names; and checks that the
# package is the same bytes from both. The user and group are not varied: that takes other
# accounts on the machine.
#   check_reproducible.sh SOURCE WORK COMMAND PATTERN   (PATTERN: the package, as ../*.deb)
set -eu
source=$1 work=$2 command=$3 pattern=$4
rm -rf "$work"
"$(dirname "$0")/copy_sources.sh" "$source" "$work/matrix-report"
cd "$work/matrix-report"
# The first build on half of the processors, so that the second can have more.
cores=$(nproc)
reprotest --vary=-user_group --min-cpus="$(((cores + 1) / 2))" --store-dir="$work/packages" \
  -c "$command" . "$pattern" >"$work/reprotest.log" 2>&1 ||
  { tail -n 80 "$work/reprotest.log"; exit 1; }
sed -n '/^Reproduction successful/,$p' "$work/reprotest.log" | grep -v '^=*$'
