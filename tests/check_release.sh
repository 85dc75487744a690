#!/bin/sh
# Makes a release in a clone of the project's last commit, as tools/release makes one, and checks
# it: one commit sets the version, in the manual page too, and the changelog entries, in the
# release notes too, dated by that commit, with an annotated tag; the source tarball is that
# commit's, its checksum beside it; and the packages built from the tarball, where there is no
# .git, carry the commit's time.
#   check_release.sh SOURCE WORK
set -eu
source=$1 work=$2
rm -rf "$work"
git clone -q "$source" "$work/clone"
cd "$work/clone"
git config user.name "matrix-report release check"
git config user.email "release-check@users.noreply.c-seed-6522c485.example"
tools/release 9.8.7 "A release made by the release check." >"$work/release.log" 2>&1 ||
  { cat "$work/release.log"; exit 1; }

fail() { echo "release: $*"; exit 1; }
[ "$(git log -1 --format=%s)" = "Release 9.8.7" ] || fail "the last commit is not the release's"
[ "$(git rev-parse "v9.8.7^{commit}")" = "$(git rev-parse HEAD)" ] ||
  fail "v9.8.7 does not tag the release"
[ "$(git cat-file -t v9.8.7)" = tag ] || fail "v9.8.7 is not an annotated tag"
# The RPM build recipe: the one file at the root with an RPM changelog.
recipe=$(grep -lsx -e '%changelog' -- *) || true
[ -f "$recipe" ] || fail "not one RPM build recipe found"
changed=$(git diff --name-only HEAD~1 | sort | tr '\n' ' ')
[ "$changed" = "CMakeLists.txt NEWS.md debian/changelog doc/matrix-report.1 $recipe " ] ||
  fail "the release commit changes more than the versions and the changelogs"
grep -q '^project(matrix-report VERSION 9.8.7 ' CMakeLists.txt || fail "the version is not 9.8.7"
grep -q '^Version: *9.8.7$' "$recipe" || fail "the RPM package's version is not 9.8.7"
head -n 1 debian/changelog | grep -qF 'matrix-report (9.8.7) unstable' ||
  fail "the changelog does not begin with 9.8.7"
rpm_entry=$(sed -n '/^%changelog$/{n;p;n;p;q}' "$recipe")
expected_entry="* $(LC_ALL=C date -u -d "@$(git log -1 --format=%ct)" '+%a %b %d %Y') $(
  sed -n 's/^ -- \(.*>\)  .*/\1/p' debian/changelog | head -n 1) - 9.8.7-1
- A release made by the release check."
[ "$rpm_entry" = "$expected_entry" ] ||
  fail "the RPM changelog does not begin with the release's entry: $rpm_entry"
commit_time=$(git log -1 --format=%ct)
day=$(date -u -d "@$commit_time" +%F)
grep -q "^\.TH MATRIX-REPORT 1 $day \"matrix-report 9.8.7\"" doc/matrix-report.1 ||
  fail "the manual page is not stamped 9.8.7 of $day"
news_entry=$(sed -n '/^## /{p;n;n;p;q}' NEWS.md)
[ "$news_entry" = "## 9.8.7 ($day)
- A release made by the release check." ] ||
  fail "the release notes do not begin with the release's entry: $news_entry"
(cd "$work/clone" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not check"
grep -q ' matrix-report-9.8.7.tar.gz$' SHA256SUMS || fail "SHA256SUMS names no tarball"
entry_date=$(sed -n 's/^ -- .*>  //p' debian/changelog | head -n 1)
[ "$(date -u -d "$entry_date" +%s)" = "$commit_time" ] ||
  fail "the changelog entry is dated $entry_date, not by its commit"

# The packages from the tarball, with no .git: each file carries the commit's time.
tarball=$work/clone/matrix-report-9.8.7.tar.gz
[ -f "$tarball" ] || fail "no tarball"
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
cd "$work/unpacked/matrix-report-9.8.7"
[ ! -e .git ] || fail "the tarball holds .git"
grep -qx "$commit_time" cmake/source_date || fail "the tarball does not hold its commit's time"
env -u SOURCE_DATE_EPOCH cmake --workflow --preset package >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; exit 1; }
archive=$(find build-package -maxdepth 1 -name 'matrix-report-9.8.7-*.tar.gz')
[ -n "$archive" ] || fail "no package of version 9.8.7"
times=$(TZ=UTC tar -tvzf "$archive" --full-time | awk '{ print $4 " " $5 }' | sort -u)
expected=$(date -u -d "@$commit_time" '+%Y-%m-%d %H:%M:%S')
[ "$times" = "$expected" ] ||
  fail "the package's files carry $times, not the commit's time $expected"
echo "release 9.8.7: one commit, dated changelog, tarball, packages at the commit's time"
