#!/bin/sh
# Builds the Debian package or the RPM package from a release's tarball with its tests run
# (dh_auto_test, %check), and CI=true exported, as every GitLab or GitHub job has it, in a plain
# chroot as a build daemon's: its root a folder, not a mount point, the build by an unprivileged
# user, who can make no namespace there, so that the tests' sandbox cannot be had. The chroot is
# this machine's own system under overlays, in a mount namespace of the check's, so that nothing
# of the build reaches the machine. A distribution's build must pass whatever the environment
# says of CI. The Debian source package is made from the upstream tarball, under the name that
# dpkg-source takes it by, and the release's debian folder; the RPM from the tarball, as rpmbuild
# -ta takes it. RELEASE is where the release was made: its tarballs and its tree.
#   check_chroot_build.sh debian|rpm RELEASE WORK CORES
# Leaves the packages, and the Debian source package's tree, in WORK/build.
set -eu
package=$1 release=$2 work=$3 cores=$4
here=$(dirname "$(realpath "$0")")
if [ "${5:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "a chroot takes root"; exit 77; }
  rm -rf "$work"
  mkdir -p "$work/build" "$work/root/build"
  set -- "$release"/matrix-report-*.tar.gz
  tarball=$1
  folder=$(basename "$tarball" .tar.gz)
  case $package in
    debian)
      cp "$release"/matrix-report_*.orig.tar.gz "$work/build/"
      tar -xzf "$tarball" -C "$work/build"
      cp -r "$release/debian" "$work/build/$folder/"
      command="cd /build/$folder && dpkg-buildpackage -us -uc" ;;
    rpm)
      mkdir -p "$work/build/rpm/SOURCES"
      cp "$tarball" "$work/build/rpm/SOURCES/"
      cp "$here/cmake.rpm-macros" "$work/build/"
      command="cd /build && rpmbuild -ta --nodeps --load cmake.rpm-macros \
--define '_topdir /build/rpm' --define '_smp_build_ncpus $cores' rpm/SOURCES/*.tar.gz" ;;
    *) echo "no such package as $package"; exit 2 ;;
  esac
  chown -R 65534:65534 "$work/build"
  status=0
  unshare --mount --fork "$0" "$package" "$release" "$work" "$cores" --inside "$command" ||
    status=$?
  rm -rf "$work/root" "$work/changes"
  [ "$status" -eq 0 ] || exit "$status"
  log=$work/build/$package.log
  grep -q 'tests passed' "$log" || { echo "the $package build ran no tests"; exit 1; }
  echo "$package: $(grep 'tests passed' "$log" | tail -n 1)"
  exit 0
fi

# In the check's own mount namespace: the chroot, and the build's folder in it.
# shellcheck source=tests/host_system.sh
. "$here/host_system.sh"
mount_host_system "$work/root" "$work/changes"
mount --bind "$work/build" "$work/root/build"
if ! chroot --userspec=65534:65534 "$work/root" env -i PATH=/usr/bin:/bin HOME=/build CI=true \
  DEB_BUILD_OPTIONS="parallel=$cores" sh -c "$6" >"$work/build/$package.log" 2>&1; then
  tail -n 40 "$work/build/$package.log"
  echo "the $package build failed with CI=true in a plain chroot"
  exit 1
fi
