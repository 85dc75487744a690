#!/bin/sh
# Builds the program for 32 bits and runs it with files of over 2 GiB as its standard input and
# output: with 64-bit file offsets it takes them as it takes any file.
#   check_large_files.sh SOURCE BUILD CMAKE CXX
set -eu
source=$1 build=$2 cmake=$3 cxx=$4
echo 'int main() {}' | "$cxx" -m32 -static -x c++ - -o "${TMPDIR:-/tmp}/m32-probe.$$" 2>/dev/null ||
  { echo "no 32-bit libraries for $cxx (Debian: g++-multilib): skipped"; exit 77; }
rm -f "${TMPDIR:-/tmp}/m32-probe.$$"

"$cmake" -S "$source" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS=-m32 \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$build.log" 2>&1 &&
  "$cmake" --build "$build" --target matrix-report >>"$build.log" 2>&1 ||
  { cat "$build.log"; exit 1; }

# Sparse files: a little more than 2 GiB each, on almost no disk.
files=$build/files
rm -rf "$files"
mkdir -p "$files"
truncate -s 2049M "$files/input" "$files/output"
printf 'typed\nrest\n' >>"$files/input"

# What the program's exit code was, then what it left of its input.
outcome=$({ "$build/matrix-report" >>"$files/output" && echo 0 || echo $?; cat; } <"$files/input")
expected=$(printf '0\nrest')
[ "$outcome" = "$expected" ] ||
  { echo "exit code and input left: \"$outcome\", not \"$expected\""; exit 1; }
printf 'press Enter for exit, please...\r\n' >"$files/prompt"
tail -c 33 "$files/output" | cmp -s - "$files/prompt" ||
  { echo "the transcript did not reach the end of the output file"; exit 1; }
rm -rf "$files"
