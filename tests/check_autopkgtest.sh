#!/bin/sh
# Runs the Debian package's own tests (debian/tests, autopkgtest) against a built package, which
# autopkgtest's chroot runner installs in a system that is thrown away afterwards: this machine's
# own under overlays, in a mount namespace of the check's, so that the machine's packages stay as
# they were, whatever becomes of the test.
#   check_autopkgtest.sh DEB SOURCE WORK   (SOURCE: the unpacked source package, debian/ in it)
set -eu
deb=$1 source=$2 work=$3
here=$(dirname "$(realpath "$0")")
if [ "${4:-}" != --inside ]; then
  [ "$(id -u)" -eq 0 ] || { echo "a chroot takes root"; exit 77; }
  rm -rf "$work"
  mkdir -p "$work/root"
  status=0
  unshare --mount --fork "$0" "$deb" "$source" "$work" --inside || status=$?
  rm -rf "$work/root" "$work/changes"
  [ -f "$work/results/summary" ] && cat "$work/results/summary" "$work"/results/*-stdout
  [ "$status" -eq 0 ] ||
    { tail -n 60 "$work/autopkgtest.log"; echo "autopkgtest exited with $status"; exit 1; }
  exit 0
fi

# shellcheck source=tests/host_system.sh
. "$here/host_system.sh"
mount_host_system "$work/root" "$work/changes"
autopkgtest -o "$work/results" "$deb" "$source/" -- chroot "$work/root" \
  >"$work/autopkgtest.log" 2>&1
