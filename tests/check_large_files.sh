#!/bin/sh
# Runs a 32-bit program, through its emulator where it has one, with files of over 2 GiB as its
# standard input and output: with 64-bit file offsets it takes them as it takes any file.
#   check_large_files.sh SOURCE PROGRAM WORK [EMULATOR...]
set -eu
source=$1 program=$2 files=$3
shift 3
file "$program" | grep -q '32-bit' || { echo "the program is not 32-bit"; exit 1; }

# Sparse files: a little more than 2 GiB each, on almost no disk.
rm -rf "$files"
mkdir -p "$files"
truncate -s 2049M "$files/input" "$files/output"
printf 'typed\nrest\n' >>"$files/input"

# What the program's exit code was, then what it left of its input.
outcome=$({ if "$@" "$program" >>"$files/output"; then echo 0; else echo $?; fi; cat; } \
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
rm -rf "$files"
