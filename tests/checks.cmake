# The tests of a build for the checks (the lint presets): the sources' format, clang-tidy over the
# sources this build would compile and the tests' (a test per file, so that they run side by
# side), shellcheck over the scripts, the manual page as groff, mandoc and man render it, and one
# table of statement codes. A build for Windows lints its own sources alone, through mingw-w64's
# headers. The build itself compiles nothing.
find_program(MATRIX_REPORT_CLANG_TIDY clang-tidy)
# A source's lint takes clang-tidy the better part of a minute.
scaled_limit(tidy_limit 900)

if(WIN32)
  # Clang is shown mingw-w64's own headers, where the cross compiler finds them.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -E -x c++ - -v INPUT_FILE /dev/null
    OUTPUT_QUIET ERROR_VARIABLE search)
  string(REGEX MATCH "search starts here:\n(.*)End of search list" found "${search}")
  string(REGEX REPLACE "[ \t]*\n[ \t]*" ";" directories "${CMAKE_MATCH_1}")
  set(tidy_arguments --extra-arg=--target=x86_64-w64-mingw32)
  foreach(directory IN LISTS directories)
    if(directory MATCHES "/include/c\\+\\+")
      list(APPEND tidy_arguments --extra-arg=-isystem${directory})
    endif()
  endforeach()
  foreach(source src/platform_win32.cpp tests/platform_win32_test.cpp
      tests/windows_pipe_driver.cpp)
    get_filename_component(name ${source} NAME)
    add_skippable_test(${test_prefix}tidy/${name} TOOL MATRIX_REPORT_CLANG_TIDY
      COMMAND ${MATRIX_REPORT_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet ${tidy_arguments}
        ${PROJECT_SOURCE_DIR}/${source})
    set_tests_properties(${test_prefix}tidy/${name} PROPERTIES COST 100 TIMEOUT ${tidy_limit})
  endforeach()
  return()
endif()

file(GLOB formatted CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp)
find_program(MATRIX_REPORT_CLANG_FORMAT clang-format)
add_skippable_test(${test_prefix}format TOOL MATRIX_REPORT_CLANG_FORMAT
  COMMAND ${MATRIX_REPORT_CLANG_FORMAT} --dry-run --Werror ${formatted})

# The program's sources this build compiles and the tests' own; the Windows ones are linted
# through the Windows build.
get_target_property(core_sources matrix-report-core SOURCES)
get_target_property(entry_sources matrix-report-entry SOURCES)
get_target_property(platform_sources matrix-report-platform SOURCES)
file(GLOB test_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests/*.cpp)
list(FILTER test_sources EXCLUDE REGEX "win32|windows")
foreach(source IN LISTS core_sources entry_sources platform_sources test_sources)
  string(REGEX REPLACE "^src/" "" name ${source})
  add_skippable_test(${test_prefix}tidy/${name} TOOL MATRIX_REPORT_CLANG_TIDY
    COMMAND ${MATRIX_REPORT_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet
      ${PROJECT_SOURCE_DIR}/${source})
  set_tests_properties(${test_prefix}tidy/${name} PROPERTIES COST 100 TIMEOUT ${tidy_limit})
endforeach()

file(GLOB shell_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.sh)
file(GLOB package_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/tests/*)
list(FILTER package_tests EXCLUDE REGEX "/control$")
list(APPEND shell_scripts ${package_tests})
list(APPEND shell_scripts ${PROJECT_SOURCE_DIR}/tests/run ${PROJECT_SOURCE_DIR}/bench/run
  ${PROJECT_SOURCE_DIR}/.ci/run ${PROJECT_SOURCE_DIR}/tools/release
  ${PROJECT_SOURCE_DIR}/tools/build-in-chroot ${PROJECT_SOURCE_DIR}/tools/install-test-tools
  ${PROJECT_SOURCE_DIR}/cmake/settle-pe-header)
find_program(MATRIX_REPORT_SHELLCHECK shellcheck)
add_skippable_test(${test_prefix}shellcheck TOOL MATRIX_REPORT_SHELLCHECK
  COMMAND ${MATRIX_REPORT_SHELLCHECK} ${shell_scripts})

set(manual_page ${PROJECT_SOURCE_DIR}/doc/matrix-report.1)
find_program(MATRIX_REPORT_GROFF groff)
find_program(MATRIX_REPORT_MANDOC mandoc)
find_program(MATRIX_REPORT_MAN man)
foreach(renderer groff mandoc man)
  string(TOUPPER ${renderer} tool)
  add_skippable_test(${test_prefix}manual-page/${renderer} TOOL MATRIX_REPORT_${tool}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_manual_page.sh ${renderer}
      ${MATRIX_REPORT_${tool}} ${manual_page})
endforeach()

add_test(NAME ${test_prefix}statement-table COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/check_statement_table.cmake)

