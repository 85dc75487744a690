#!/bin/sh
# Makes a release of the tree as it stands, its changes not yet committed among it, in a clone of
# the project, as tools/release makes one, and checks it: one commit sets the version, in the
# manual page too, puts the release's entries first in the release notes and opens each
# package's changelog with the new version's first package, dated by that commit, with an
# annotated tag; the source tarball is that commit's, its checksum beside it, and the Debian
# source package's upstream tarball is the same bytes under the name dpkg-source takes it by.
# The release checks build the packages from that tarball (WORK/clone/*.tar.gz).
#   check_release.sh SOURCE WORK
set -eu
source=$1 work=$2
rm -rf "$work"
git clone -q "$source" "$work/clone"
cd "$work/clone"
git config user.name "matrix-report release check"
git config user.email "release-check@users.noreply.c-seed-6522c485.example"
# The tree as it stands: what is not committed yet, in a commit of its own.
git -C "$source" diff --binary HEAD | git apply --allow-empty
(cd "$source" && git ls-files -z --others --exclude-standard | tar --null -T - -cf -) | tar -xf -
if [ -n "$(git status --porcelain)" ]; then
  git add -A
  git commit -q -m "The tree as it stands"
fi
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
commit_time=$(git log -1 --format=%ct)
maintainer=$(sed -n 's/^ -- \(.*>\)  .*/\1/p' debian/changelog | head -n 1)
expected_entry="matrix-report (9.8.7-1) unstable; urgency=medium

  * New upstream release.

 -- $maintainer  $(LC_ALL=C date -u -R -d "@$commit_time")"
[ "$(head -n 5 debian/changelog)" = "$expected_entry" ] ||
  fail "the Debian changelog does not begin with 9.8.7-1's entry: $(head -n 5 debian/changelog)"
rpm_entry=$(sed -n '/^%changelog$/{n;p;n;p;q}' "$recipe")
expected_entry="* $(LC_ALL=C date -u -d "@$commit_time" '+%a %b %d %Y') $maintainer - 9.8.7-1
- Update to 9.8.7."
[ "$rpm_entry" = "$expected_entry" ] ||
  fail "the RPM changelog does not begin with 9.8.7-1's entry: $rpm_entry"
day=$(date -u -d "@$commit_time" +%F)
grep -q "^\.TH MATRIX-REPORT 1 $day \"matrix-report 9.8.7\"" doc/matrix-report.1 ||
  fail "the manual page is not stamped 9.8.7 of $day"
news_entry=$(sed -n '/^## /{p;n;n;p;q}' NEWS.md)
[ "$news_entry" = "## 9.8.7 ($day)
- A release made by the release check." ] ||
  fail "the release notes do not begin with the release's entry: $news_entry"

tarball=matrix-report-9.8.7.tar.gz orig=matrix-report_9.8.7.orig.tar.gz
[ -f "$tarball" ] || fail "no tarball"
cmp -s "$tarball" "$orig" || fail "$orig is not the release tarball"
sha256sum -c --quiet SHA256SUMS || fail "SHA256SUMS does not check"
for named in "$tarball" "$orig"; do
  grep -q " $named\$" SHA256SUMS || fail "SHA256SUMS names no $named"
done
mkdir "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked"
[ ! -e "$work/unpacked/matrix-report-9.8.7/.git" ] || fail "the tarball holds .git"
grep -qx "$commit_time" "$work/unpacked/matrix-report-9.8.7/cmake/source_date" ||
  fail "the tarball does not hold its commit's time"
echo "$commit_time" >"$work/commit-time"
echo "release 9.8.7: one commit, dated changelogs, a tarball and the same as the upstream tarball"
