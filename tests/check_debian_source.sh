#!/bin/sh
# Builds the Debian source package and its binary packages as a distribution builds them: from a
# copy of the sources as a release tarball holds them, with dpkg-buildpackage, and nocheck (the
# test command runs the tests itself, and nocheck must keep the build from running them). Then
# lintian over the .changes, source and binary, finds nothing even at pedantic level, and
# hardening-check passes the program (but for control-flow marks, which Debian 12's own start
# files lack).
#   check_debian_source.sh SOURCE WORK
set -eu
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work/matrix-report"
(cd "$source" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
  tar -xf - -C "$work/matrix-report"
cd "$work/matrix-report"
DEB_BUILD_OPTIONS="nocheck parallel=$(getconf _NPROCESSORS_ONLN)" dpkg-buildpackage -us -uc \
  >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; exit 1; }
if grep -q 'tests passed' "$work/build.log"; then
  echo "the build ran the tests under nocheck"
  exit 1
fi
set -- "$work"/*.changes
{ [ $# -eq 1 ] && [ -f "$1" ]; } || { echo "not one .changes in $work"; exit 1; }
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$1" 2>/dev/null ||
  { lintian --pedantic --display-info "$1"; exit 1; }
hardening-check --nocfprotection debian/matrix-report/usr/bin/matrix-report
echo "$(basename "$1"): built from the sources, lintian at pedantic level finds nothing"
