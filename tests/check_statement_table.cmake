# The table of statement codes stands in the README and in the manual page, and its codes are the
# program's own: all three must say the same.
#   cmake -DSOURCE=<project> -P check_statement_table.cmake
file(STRINGS ${SOURCE}/README.md readme REGEX "^\\| [0-9A-F]+ \\| ")
file(STRINGS ${SOURCE}/doc/matrix-report.1 manual REGEX "^[0-9A-F]+\t")
file(STRINGS ${SOURCE}/src/console.h program REGEX "^ +[a-zA-Z]+ = 0x[0-9A-F]+,")

set(from_readme "")
set(readme_codes "")
foreach(line IN LISTS readme)
  string(REGEX REPLACE "^\\| ([0-9A-F]+) \\| (.*) \\|$" "\\1 \\2" row "${line}")
  string(REPLACE "`" "" row "${row}")
  list(APPEND from_readme "${row}")
  string(REGEX REPLACE " .*" "" code "${row}")
  list(APPEND readme_codes ${code})
endforeach()

set(from_manual "")
foreach(line IN LISTS manual)
  string(REGEX REPLACE "^([0-9A-F]+)\t(.*)$" "\\1 \\2" row "${line}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" row "${row}")
  string(REPLACE "\\(aq" "'" row "${row}")
  string(REPLACE "\\-" "-" row "${row}")
  list(APPEND from_manual "${row}")
endforeach()

# The program's codes, written as the report writes them: eight upper-case hexadecimal digits.
set(program_codes "")
foreach(line IN LISTS program)
  string(REGEX REPLACE "^.* = 0x([0-9A-F]+),.*$" "\\1" digits "${line}")
  string(LENGTH "${digits}" length)
  math(EXPR padding "8 - ${length}")
  string(REPEAT "0" ${padding} zeros)
  list(APPEND program_codes "${zeros}${digits}")
endforeach()

if(NOT from_readme OR NOT from_readme STREQUAL from_manual OR
   NOT readme_codes STREQUAL program_codes)
  string(REPLACE ";" "\n  " from_readme "${from_readme}")
  string(REPLACE ";" "\n  " from_manual "${from_manual}")
  string(REPLACE ";" "\n  " program_codes "${program_codes}")
  message(FATAL_ERROR "The statement codes differ.\nREADME:\n  ${from_readme}\n"
    "manual page:\n  ${from_manual}\nsrc/console.h:\n  ${program_codes}")
endif()
