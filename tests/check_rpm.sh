#!/bin/sh
# Checks the RPM packages that a build from the release's tarball made (check_chroot_build.sh
# rpm): its log shows the compiler's lines with the distribution's flags and without Release's
# own, as Fedora's CMake macros make them (tests/cmake.rpm-macros, on Debian, whose rpm lacks
# them), and rpmlint finds no error in the packages, the source package's recipe among them, but
# the three false ones that the recipe's own comment names.
#   check_rpm.sh BUILD   (BUILD: the chroot build's folder, its rpm/ and rpm.log)
set -eu
build=$1
compile=$(grep -E '(c\+\+|g\+\+) .*src/main\.cpp' "$build/rpm.log" | head -n 1)
case $compile in
  *-O3*) echo "the build took Release's flags: $compile"; exit 1 ;;
  *-O2*) ;;
  *) echo "the build log shows no compiler line with the distribution's flags"; exit 1 ;;
esac
HOME=$build rpmlint "$build"/rpm/RPMS/*/*.rpm "$build"/rpm/SRPMS/*.rpm >"$build/lint.log" 2>&1 ||
  true
errors=$(grep ': E: ' "$build/lint.log" |
  grep -Ev ': E: (no-signature|no-packager-tag|no-group-tag)$' || true)
[ -z "$errors" ] || { cat "$build/lint.log"; echo "rpmlint: $errors"; exit 1; }
for package in "$build"/rpm/RPMS/*/*.rpm "$build"/rpm/SRPMS/*.rpm; do
  echo "$(basename "$package"): built with the distribution's flags; rpmlint finds no error"
done
