#!/bin/sh
# Builds the Debian source package and its binary package as a distribution builds them: from a
# copy of the sources as a release tarball holds them, with dpkg-buildpackage, and nocheck (the
# test command runs the tests itself, and nocheck must keep the build from running them). Given
# an architecture, it cross-builds the binary package for it, as Debian's cross builds do. Then
# lintian over the .changes finds nothing even at pedantic level, hardening-check passes the
# program (but for control-flow marks, which Debian 12's own start files lack), and the package,
# unpacked in WORK/root (nothing is installed on the machine), holds what it should, for the
# architecture of its program. The end-to-end tests of the transcript then run that program.
#   check_debian_source.sh SOURCE WORK [ARCHITECTURE]
set -eu
source=$1 work=$2 architecture=${3:-}
rm -rf "$work"
"$(dirname "$0")/copy_sources.sh" "$source" "$work/matrix-report"
cd "$work/matrix-report"
if [ -n "$architecture" ]; then
  # The binary package alone; -d, since what the build needs is the cross compiler, not the build
  # dependencies of the other architecture.
  set -- -a "$architecture" -d -b
else
  set --
  architecture=$(dpkg --print-architecture)
fi
DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc "$@" \
  >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; exit 1; }
if grep -q 'tests passed' "$work/build.log"; then
  echo "the build ran the tests under nocheck"
  exit 1
fi
set -- "$work"/*.changes
{ [ $# -eq 1 ] && [ -f "$1" ]; } || { echo "not one .changes in $work"; exit 1; }
changes=$1
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$changes" 2>/dev/null ||
  { lintian --pedantic --display-info "$changes"; exit 1; }
hardening-check --nocfprotection debian/matrix-report/usr/bin/matrix-report

version=$(dpkg-parsechangelog -S Version)
deb=$work/matrix-report_${version}_$architecture.deb
[ -f "$deb" ] || { echo "no $(basename "$deb") in $work"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
fail() { echo "$(basename "$deb"): $*"; exit 1; }
for path in usr/bin/matrix-report usr/share/man/man1/matrix-report.1.gz \
  usr/share/doc/matrix-report/NEWS.md.gz usr/share/doc/matrix-report/copyright \
  usr/share/doc/matrix-report/changelog.gz; do
  [ -f "$work/root/$path" ] || fail "no /$path"
done
for field in Package Version Section Maintainer Description Architecture Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "not version $version"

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
echo "$(basename "$changes"): built from the sources, lintian at pedantic level finds nothing"
