# Checks that keep the project clean, run once by the test command: the sources' format, clang-tidy
# over the program's sources, the manual page's rendering, one table of statement codes in the
# README and the manual page, the Debian package, and a 32-bit build on files of over 2 GiB. A check
# whose tool is missing is reported as skipped.
if(NOT MATRIX_REPORT_CHECKS)
  return()
endif()

# A test that runs `command` when `tool` was found, and is skipped with a reason when it was not.
function(add_check name tool)
  if(tool)
    add_test(NAME ${name} COMMAND ${ARGN} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  else()
    add_test(NAME ${name} COMMAND sh -c "echo 'its tool is missing: ${name} skipped'; exit 77")
    set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
endfunction()

file(GLOB formatted CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp)
find_program(MATRIX_REPORT_CLANG_FORMAT clang-format)
add_check(checks/format "${MATRIX_REPORT_CLANG_FORMAT}"
  ${MATRIX_REPORT_CLANG_FORMAT} --dry-run --Werror ${formatted})

# The sources this build compiles; platform_win32.cpp is linted by no POSIX build.
get_target_property(core_sources matrix-report-core SOURCES)
get_target_property(program_sources matrix-report SOURCES)
list(TRANSFORM core_sources PREPEND ${PROJECT_SOURCE_DIR}/)
list(TRANSFORM program_sources PREPEND ${PROJECT_SOURCE_DIR}/)
find_program(MATRIX_REPORT_CLANG_TIDY clang-tidy)
add_check(checks/tidy "${MATRIX_REPORT_CLANG_TIDY}"
  ${MATRIX_REPORT_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet ${core_sources} ${program_sources})

find_program(MATRIX_REPORT_GROFF groff)
add_check(checks/manual-page "${MATRIX_REPORT_GROFF}"
  ${CMAKE_CURRENT_SOURCE_DIR}/check_manual_page.sh ${MATRIX_REPORT_GROFF} doc/matrix-report.1)

add_test(NAME checks/statement-table COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/check_statement_table.cmake)

if(CMAKE_SYSTEM_NAME STREQUAL Linux AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  add_test(NAME checks/32-bit-large-files COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_large_files.sh
    ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}/build-32-bit ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER})
  set_tests_properties(checks/32-bit-large-files PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()

if(NOT WIN32 AND NOT MATRIX_REPORT_SANITIZE)
  add_test(NAME checks/debian-package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_deb.sh
    ${CMAKE_BINARY_DIR} ${CMAKE_CPACK_COMMAND} $<TARGET_FILE:program-tests>)
  set_tests_properties(checks/debian-package PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
