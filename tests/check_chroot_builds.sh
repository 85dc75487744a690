#!/bin/sh
# Builds the Debian package and the RPM package from a release tarball of the sources with their
# tests run (dh_auto_test, %check), and CI=true exported, as every GitLab or GitHub job has it,
# in a plain chroot as a build daemon's: its root a folder, not a mount point, the build by an
# unprivileged user, who can make no namespace there, so that the tests' sandbox cannot be had.
# The chroot is this machine's own system, bound read-only into a mount namespace of the check's.
# A distribution's build must pass whatever the environment says of CI.
#   check_chroot_builds.sh SOURCE WORK
set -eu
source=$1 work=$2
if [ "${3:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "a chroot takes root"; exit 77; }
  rm -rf "$work"
  version=$(sed -n 's/^project(matrix-report VERSION \([0-9.]*\) .*/\1/p' "$source/CMakeLists.txt")
  mkdir -p "$work/root/build/rpm/SOURCES"
  "$(dirname "$0")/copy_sources.sh" "$source" "$work/root/build/matrix-report-$version"
  tar -czf "$work/root/build/rpm/SOURCES/matrix-report-$version.tar.gz" \
    -C "$work/root/build" "matrix-report-$version"
  cp "$(dirname "$0")/cmake.rpm-macros" "$work/root/build/"
  chown -R 65534:65534 "$work/root/build"
  exec unshare --mount --fork "$0" "$source" "$work" --inside
fi

# In the check's own mount namespace: the chroot's folders, bound from this system's.
root=$work/root
mount --make-rprivate /
for folder in usr etc var/lib/dpkg dev proc; do
  mkdir -p "$root/$folder"
  mount --rbind "/$folder" "$root/$folder"
done
for folder in usr etc var/lib/dpkg; do
  mount -o remount,bind,ro "$root/$folder"
done
for link in bin sbin lib lib64 lib32 libx32; do
  [ -L "/$link" ] && ln -s "$(readlink "/$link")" "$root/$link"
done
mkdir -p "$root/tmp" "$root/var/tmp" && chmod 1777 "$root/tmp" "$root/var/tmp"

# Each build as the unprivileged user, with CI=true, its tests run; the log's tail where it fails.
build() {
  name=$1
  shift
  if ! chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin HOME=/build CI=true \
    DEB_BUILD_OPTIONS="parallel=$(nproc)" sh -c "$*" >"$root/build/$name.log" 2>&1; then
    tail -n 40 "$root/build/$name.log"
    echo "the $name build failed with CI=true in a plain chroot"
    exit 1
  fi
  grep -q 'tests passed' "$root/build/$name.log" ||
    { echo "the $name build ran no tests"; exit 1; }
  echo "$name: $(grep 'tests passed' "$root/build/$name.log" | tail -n 1)"
}
# The two side by side, each in a subshell of its own.
build debian "cd /build/matrix-report-* && dpkg-buildpackage -us -uc -b" &
debian=$!
build rpm "cd /build && rpmbuild -ta --nodeps --load cmake.rpm-macros --define '_topdir /build/rpm' \
  --define '_smp_build_ncpus $(nproc)' rpm/SOURCES/*.tar.gz" &
rpm=$!
status=0
wait $debian || status=1
wait $rpm || status=1
exit $status
