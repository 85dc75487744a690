#!/bin/sh
# Checks a Debian package as a sponsor does, from its .changes, or from the package alone: lintian
# at pedantic level finds nothing but the tags that only the project's public home can answer,
# over the source and the binary package of a .changes, hardening-check passes the
# program (but for control-flow marks, which Debian 12's own start files lack), and the package,
# unpacked in WORK/root (nothing is installed on the machine), holds what it should, for the
# architecture of its program. Its program is then described for the end-to-end suite
# (WORK/root/under-test), run through EMULATOR where it is given.
#   check_debian_package.sh CHANGES|DEB WORK [EMULATOR...]
# The tags that stay until the project has a public home: no bug of an intent to package it can
# be closed by its first upload, no watch file can say where its releases are published, and no
# homepage field can name it.
set -eu
package=$1 work=$2
shift 2
rm -rf "$work"
mkdir -p "$work"
unanswerable=initial-upload-closes-no-bugs,debian-watch-file-is-missing,no-homepage-field
HOME=$work lintian --pedantic --display-info --suppress-tags "$unanswerable" \
  --fail-on error,warning,info,pedantic "$package" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; exit 1; }
case $package in
  *.changes)
    architecture=$(sed -n 's/^Architecture: *//p' "$package" | tr ' ' '\n' | grep -vx source)
    version=$(sed -n 's/^Version: *//p' "$package")
    deb=$(dirname "$package")/matrix-report_${version}_$architecture.deb
    [ -f "$deb" ] || { echo "no $(basename "$deb") beside $(basename "$package")"; exit 1; } ;;
  *)
    deb=$package
    architecture=$(dpkg-deb -f "$deb" Architecture)
    version=$(dpkg-deb -f "$deb" Version) ;;
esac
dpkg-deb -x "$deb" "$work/root"
program=$work/root/usr/bin/matrix-report
hardening-check --nocfprotection "$program"

fail() { echo "$(basename "$deb"): $*"; exit 1; }
for path in usr/bin/matrix-report usr/share/man/man1/matrix-report.1.gz \
  usr/share/doc/matrix-report/NEWS.md.gz usr/share/doc/matrix-report/copyright \
  usr/share/doc/matrix-report/changelog.Debian.gz; do
  [ -f "$work/root/$path" ] || fail "no /$path"
done
for field in Package Version Section Maintainer Description Architecture Depends; do
  [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
done
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "not version $version"

# The package's architecture is its program's.
machine=$(readelf -h "$program" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*) expected=amd64 ;;
  *AArch64*) expected=arm64 ;;
  *80386*) expected=i386 ;;
  *) expected="the architecture of $machine" ;;
esac
[ "$architecture" = "$expected" ] || fail "made for $architecture, its program for $expected"

{
  echo "program $program"
  for word in "$@"; do
    echo "emulator $word"
  done
} >"$work/root/under-test"
echo "$(basename "$package"): lintian at pedantic level finds nothing; the package holds its files"
