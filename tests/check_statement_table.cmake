# The table of statement codes stands in the README and in the manual page; both must say the
# same.  cmake -DSOURCE=<project> -P check_statement_table.cmake
file(STRINGS ${SOURCE}/README.md readme REGEX "^\\| [0-9A-F]+ \\| ")
file(STRINGS ${SOURCE}/doc/matrix-report.1 manual REGEX "^[0-9A-F]+\t")

set(from_readme "")
foreach(line IN LISTS readme)
  string(REGEX REPLACE "^\\| ([0-9A-F]+) \\| (.*) \\|$" "\\1 \\2" row "${line}")
  string(REPLACE "`" "" row "${row}")
  list(APPEND from_readme "${row}")
endforeach()

set(from_manual "")
foreach(line IN LISTS manual)
  string(REGEX REPLACE "^([0-9A-F]+)\t(.*)$" "\\1 \\2" row "${line}")
  string(REGEX REPLACE "\\\\f[BIRP]" "" row "${row}")
  string(REPLACE "\\(aq" "'" row "${row}")
  string(REPLACE "\\-" "-" row "${row}")
  list(APPEND from_manual "${row}")
endforeach()

if(NOT from_readme OR NOT from_readme STREQUAL from_manual)
  string(REPLACE ";" "\n  " from_readme "${from_readme}")
  string(REPLACE ";" "\n  " from_manual "${from_manual}")
  message(FATAL_ERROR "The statement codes differ.\nREADME:\n  ${from_readme}\n"
    "manual page:\n  ${from_manual}")
endif()
