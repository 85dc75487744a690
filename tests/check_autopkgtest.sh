#!/bin/sh
# Runs the Debian package's own tests (debian/tests, autopkgtest) against the package that the
# package check built, installed on this machine by autopkgtest's null runner, as root alone can;
# the package is removed again after, unless it was installed before.
#   check_autopkgtest.sh PACKAGE_CHECK WORK   (PACKAGE_CHECK: what check_debian_source.sh made)
set -eu
package_check=$1 work=$2
[ "$(id -u)" -eq 0 ] || { echo "autopkgtest's null runner installs the package: root alone can"; exit 77; }
rm -rf "$work"
set -- "$package_check"/matrix-report_*_"$(dpkg --print-architecture)".deb
{ [ $# -eq 1 ] && [ -f "$1" ]; } || { echo "not one package in $package_check"; exit 1; }
deb=$1
before=$(dpkg-query -W -f '${Status}' matrix-report 2>/dev/null || true)
status=0
autopkgtest -o "$work" "$deb" "$package_check/matrix-report/" -- null >"$work.log" 2>&1 || status=$?
[ "$before" = "install ok installed" ] || dpkg -r matrix-report >/dev/null 2>&1 || true
summary=$work/summary
[ -f "$summary" ] && cat "$summary" "$work"/*-stdout
[ "$status" -eq 0 ] || { tail -n 60 "$work.log"; echo "autopkgtest exited with $status"; exit 1; }
