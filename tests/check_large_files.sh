#!/bin/sh
# Builds the program for 32 bits and runs it with files of over 2 GiB as its standard input and
# output: with 64-bit file offsets it takes them as it takes any file. The build takes a cross
# compiler for i686 where one is given, else the compiler's own -m32, with warnings as errors.
#   check_large_files.sh SOURCE BUILD CMAKE CXX [I686_CXX]
set -eu
source=$1 build=$2 cmake=$3 cxx=$4 i686_cxx=${5:-}
probe=${TMPDIR:-/tmp}/m32-probe.$$
if [ -n "$i686_cxx" ]; then
  compiler=$i686_cxx flags=
else
  compiler=$cxx flags=-m32
fi
# shellcheck disable=SC2086 # no flags, or one
if ! echo 'int main() {}' | "$compiler" $flags -static -x c++ - -o "$probe" 2>/dev/null; then
  echo "no 32-bit compiler (Debian: g++-i686-linux-gnu, or g++-multilib): skipped"
  exit 77
fi
rm -f "$probe"

if ! { "$cmake" -S "$source" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_BUILD_TYPE=Release \
  -DMATRIX_REPORT_WERROR=ON -DMATRIX_REPORT_STATIC=ON \
  -DBUILD_TESTING=OFF && "$cmake" --build "$build" --target matrix-report; } >"$build.log" 2>&1
then
  cat "$build.log"
  exit 1
fi

# Sparse files: a little more than 2 GiB each, on almost no disk.
files=$build/files
rm -rf "$files"
mkdir -p "$files"
truncate -s 2049M "$files/input" "$files/output"
printf 'typed\nrest\n' >>"$files/input"

# What the program's exit code was, then what it left of its input.
outcome=$({ if "$build/matrix-report" >>"$files/output"; then echo 0; else echo $?; fi; cat; } \
  <"$files/input")
expected=$(printf '0\nrest')
[ "$outcome" = "$expected" ] ||
  { echo "exit code and input left: \"$outcome\", not \"$expected\""; exit 1; }
# The prompt's line as the tests' one definition of the transcript has it.
prompt=$(sed -n 's/^inline constexpr std::string_view kPromptLine = "\(.*\)\\r\\n";$/\1/p' \
  "$source/tests/transcript.h")
[ -n "$prompt" ] || { echo "no prompt line in tests/transcript.h"; exit 1; }
printf '%s\r\n' "$prompt" >"$files/prompt"
tail -c "$(wc -c <"$files/prompt")" "$files/output" | cmp -s - "$files/prompt" ||
  { echo "the transcript did not reach the end of the output file"; exit 1; }
file "$build/matrix-report" | grep -q '32-bit' || { echo "the program is not 32-bit"; exit 1; }
rm -rf "$files"
