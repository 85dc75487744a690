#!/bin/sh
# Builds the RPM package as a distribution builds it: from a source tarball of the sources, with
# rpmbuild -ba (--nodeps: Debian's rpm database knows no build requirement; --nocheck: the test
# command runs the tests itself), and rpmlint finds no error in the build recipe and the packages
# but the three false ones that the recipe's own comment names.
#   check_rpm.sh SOURCE WORK
set -eu
source=$1 work=$2
rm -rf "$work"
# RPM's tools take the recipe only under the package's name with their own extension.
recipe=$source/matrix-report.spec
version=$(sed -n 's/^Version: *//p' "$recipe")
mkdir -p "$work/SOURCES"
"$(dirname "$0")/copy_sources.sh" "$source" "$work/matrix-report-$version"
tar -czf "$work/SOURCES/matrix-report-$version.tar.gz" -C "$work" "matrix-report-$version"
rpmbuild -ba --nodeps --nocheck --define "_topdir $work" "$recipe" \
  >"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log"; exit 1; }
rpmlint "$recipe" "$work"/RPMS/*/*.rpm "$work"/SRPMS/*.rpm >"$work/lint.log" 2>&1 ||
  true
errors=$(grep ': E: ' "$work/lint.log" | grep -Ev ': E: (no-signature|no-packager-tag|no-group-tag)$' ||
  true)
[ -z "$errors" ] || { cat "$work/lint.log"; echo "rpmlint: $errors"; exit 1; }
for package in "$work"/RPMS/*/*.rpm "$work"/SRPMS/*.rpm; do
  echo "$(basename "$package"): built; rpmlint finds no error"
done
