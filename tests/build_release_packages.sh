#!/bin/sh
# Builds the release's packages from a source tree as it is released, side by side, each with JOBS
# jobs: the Debian package for this machine and, cross-built, for arm64, without their tests,
# which must then not run, each in a copy of the tree of its own, whose cleaning would meet the
# others' files; the portable .tar.gz; and the Windows .zip, for x86-64 and for ARM64. Leaves the
# .deb files in the folder above the tree, the archives in build-package/, build-package-windows/
# and build-package-windows-arm64/.
#   build_release_packages.sh JOBS   (in the tree)
set -eu
jobs=$1
tree=../$(basename "$PWD")
for architecture in amd64 arm64; do
  rm -rf "$tree-$architecture"
  cp -a . "$tree-$architecture"
done
debian() {
  DEB_BUILD_OPTIONS="nocheck parallel=$jobs" dpkg-buildpackage -us -uc -b "$@"
}
export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
(cd "$tree-amd64" && debian) >../debian-amd64.log 2>&1 &
amd64=$!
(cd "$tree-arm64" && debian -a arm64 -d) >../debian-arm64.log 2>&1 &
arm64_build=$!
cmake --workflow --preset package >../package.log 2>&1 &
package=$!
cmake --workflow --preset package-windows >../package-windows.log 2>&1 &
windows=$!
cmake --workflow --preset package-windows-arm64 >../package-windows-arm64.log 2>&1 &
windows_arm64=$!
status=0
for build in "$amd64:debian-amd64" "$arm64_build:debian-arm64" "$package:package" \
  "$windows:package-windows" "$windows_arm64:package-windows-arm64"; do
  if ! wait "${build%%:*}"; then
    tail -n 40 "../${build#*:}.log"
    echo "the build of ${build#*:} failed"
    status=1
  fi
done
for log in ../debian-amd64.log ../debian-arm64.log; do
  if grep -q 'tests passed' "$log"; then
    echo "a build under nocheck ran the tests ($log)"
    status=1
  fi
done
rm -rf "$tree-amd64" "$tree-arm64"
exit $status
