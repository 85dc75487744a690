#!/bin/sh
# Copies the project's files, as git knows them and with the changes not yet committed, into a
# folder, as a release tarball holds them: with no .git, and with the last commit's time in
# cmake/source_date, which git archive writes there.
#   copy_sources.sh SOURCE FOLDER
set -eu
source=$1 folder=$2
mkdir -p "$folder"
(cd "$source" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
  tar -xf - -C "$folder"
commit_time=$(git -C "$source" log -1 --format=%ct)
sed -i "s/^\\\$Format:%ct\\\$\$/$commit_time/" "$folder/cmake/source_date"
grep -qx "$commit_time" "$folder/cmake/source_date" ||
  { echo "copy_sources.sh: no commit time in cmake/source_date" >&2; exit 1; }
