#!/bin/sh
# Builds the release's packages twice with reprotest, from its tarball unpacked, the second build
# varied in its umask, clock, time zone, locale, build path, environment, kernel, number of
# processors, home, file order, and host and domain names; and checks that each package is the
# same bytes from both: the Debian package for this machine and for arm64, the portable .tar.gz,
# and the Windows .zip for x86-64 and for ARM64. The user and group are not varied: that takes
# other accounts on the machine. RELEASE is where the release was made: its tarball, and its
# debian folder, which goes into the tarball's tree. Leaves the first build's packages in WORK/packages/control.
#   check_reproducible.sh RELEASE WORK JOBS
set -eu
release=$1 work=$2 jobs=$3
here=$(dirname "$(realpath "$0")")
rm -rf "$work"
mkdir -p "$work"
tar -xzf "$release"/matrix-report-*.tar.gz -C "$work"
cp -r "$release/debian" "$work"/matrix-report-*/
cd "$work"/matrix-report-*/
patterns="../*.deb build-package/*.tar.gz build-package-windows/*.zip"
patterns="$patterns build-package-windows-arm64/*.zip"
# Zig's cache of the C and C++ libraries it builds for a target, which the varied home would leave
# cold in both builds: this machine's, which the other builds for Zig's targets have filled.
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$HOME/.cache/zig}"
HOME=$work reprotest --vary=-user_group --min-cpus="$jobs" --store-dir="$work/packages" \
  -c "$here/build_release_packages.sh $jobs" . "$patterns" >"$work/reprotest.log" 2>&1 ||
  { tail -n 80 "$work/reprotest.log"; exit 1; }
sed -n '/^Reproduction successful/,$p' "$work/reprotest.log" | grep -v '^=*$'
