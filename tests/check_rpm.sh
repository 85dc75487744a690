#!/bin/sh
# Builds the RPM package as a distribution builds it: from a source tarball of the sources, with
# rpmbuild -ta, which takes the build recipe from the tarball (--nodeps: Debian's rpm database
# knows no build requirement; --nocheck: the test command runs the tests itself; --load: Fedora's
# CMake macros, which Debian's rpm lacks, in effect). The build's log shows the compiler's lines,
# with the distribution's flags and without Release's own. Then rpmlint
# finds no error in the packages, the source package's recipe among them, but the three false
# ones that the recipe's own comment names.
#   check_rpm.sh SOURCE WORK
set -eu
source=$1 work=$2
rm -rf "$work"
version=$(sed -n 's/^project(matrix-report VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
mkdir -p "$work/SOURCES"
"$(dirname "$0")/copy_sources.sh" "$source" "$work/matrix-report-$version"
tarball=$work/SOURCES/matrix-report-$version.tar.gz
tar -czf "$tarball" -C "$work" "matrix-report-$version"
rpmbuild -ta --nodeps --nocheck --load "$(dirname "$0")/cmake.rpm-macros" \
  --define "_topdir $work" "$tarball" \
  >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; exit 1; }
compile=$(grep -E '(c\+\+|g\+\+) .*src/main\.cpp' "$work/build.log" | head -n 1)
case $compile in
  *-O3*) echo "the build took Release's flags: $compile"; exit 1 ;;
  *-O2*) ;;
  *) echo "the build log shows no compiler line with the distribution's flags"; exit 1 ;;
esac
rpmlint "$work"/RPMS/*/*.rpm "$work"/SRPMS/*.rpm >"$work/lint.log" 2>&1 || true
errors=$(grep ': E: ' "$work/lint.log" | grep -Ev ': E: (no-signature|no-packager-tag|no-group-tag)$' ||
  true)
[ -z "$errors" ] || { cat "$work/lint.log"; echo "rpmlint: $errors"; exit 1; }
for package in "$work"/RPMS/*/*.rpm "$work"/SRPMS/*.rpm; do
  echo "$(basename "$package"): built; rpmlint finds no error"
done
