# A build whose program the end-to-end suite of a build for this machine drives: a build for
# another machine, which tests what it built wherever this machine can run it, under the
# cross-compiling emulator (qemu-user, Wine) or natively (i386, musl); the sanitized build and
# Clang's. Its unit tests run as one test, one start of the emulator, and so do its scripted tests,
# where it has them; each case of the end-to-end suite runs against its program; a 32-bit program
# takes files of over 2 GiB. A program that cannot run here (macOS's) is checked to be one for its
# machine. Its first test brings the build up to date, so that the test command builds it among
# the other builds' tests from the same cores; the tests of what it built need that done. It
# builds on one core: a test of a few would wait, as long as tests of one are waiting, for as many
# cores to come free at once.
if(WIN32)
  # A Windows parent that runs the program on pipes, sockets and files of its own making.
  add_executable(windows-pipe-driver windows_pipe_driver.cpp)
  target_include_directories(windows-pipe-driver PRIVATE ../src)
  target_link_libraries(windows-pipe-driver PRIVATE matrix-report-warnings ws2_32
    GTest::gtest_main)
  if(NOT MSVC)
    target_link_options(unit-tests PRIVATE -static)
    target_link_options(windows-pipe-driver PRIVATE -static)
  endif()
endif()
if(MATRIX_REPORT_LINT)
  return()
endif()
set(built ${test_prefix}built)
add_test(NAME ${test_prefix}build
  COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --parallel 1)
set_tests_properties(${test_prefix}build PROPERTIES FIXTURES_SETUP ${built} COST 90000)

# The .zip that a Windows build makes: what it holds, and what its program's header asks for, as
# LLVM's objdump reads it, whatever the program's processor.
if(WIN32 AND NOT MSVC)
  find_program(MATRIX_REPORT_LLVM_OBJDUMP NAMES llvm-objdump llvm-objdump-14)
  add_skippable_test(${test_prefix}zip TOOL MATRIX_REPORT_LLVM_OBJDUMP
    COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/zip-check
      -DCPACK=${CMAKE_CPACK_COMMAND} -DOBJDUMP=${MATRIX_REPORT_LLVM_OBJDUMP}
      -P ${CMAKE_CURRENT_SOURCE_DIR}/check_zip.cmake)
  set_tests_properties(${test_prefix}zip PROPERTIES FIXTURES_REQUIRED ${built})
endif()

# A program that this machine cannot run is checked to be one for its machine, and one more test
# says, skipped, that it is not run here.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND NOT CMAKE_SYSTEM_NAME STREQUAL CMAKE_HOST_SYSTEM_NAME)
  set(system ${CMAKE_SYSTEM_NAME})
  if(APPLE)
    set(system macOS)
  endif()
  set(programs matrix-report unit-tests)
  if(WIN32)
    list(APPEND programs windows-pipe-driver)
  endif()
  foreach(program IN LISTS programs)
    add_test(NAME ${test_prefix}${program}/machine COMMAND ${CMAKE_COMMAND}
      -DPROGRAM=$<TARGET_FILE:${program}> -DSYSTEM=${CMAKE_SYSTEM_NAME}
      -DPROCESSOR=${CMAKE_SYSTEM_PROCESSOR} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_machine.cmake)
    set_tests_properties(${test_prefix}${program}/machine PROPERTIES FIXTURES_REQUIRED ${built})
  endforeach()
  add_test(NAME ${test_prefix}not-run-here COMMAND sh -c "echo 'built and checked, not run here: \
this machine runs no ${system} program for ${CMAKE_SYSTEM_PROCESSOR}'; exit 77")
  set_tests_properties(${test_prefix}not-run-here PROPERTIES SKIP_RETURN_CODE 77)
  return()
endif()

# Wine: a prefix of the build's own, made once before the tests, so that Wine's first start
# neither slows a test nor speaks on its standard error; and one Wine server for all the tests,
# started apart from any test's streams, since a server that a test's run started would hold that
# test's pipes open until it ends. It is started once the build is done, and stays while the tests
# are idle for up to ten minutes (scaled), so that no test's run starts another; the last test
# stops it. A server already running for the prefix (exit code 2: another holds its lock) serves
# as well.
set(environment)
set(fixtures ${built})
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine)
  get_filename_component(wine_directory ${wine} DIRECTORY)
  find_program(MATRIX_REPORT_WINESERVER NAMES wineserver64 wineserver
    HINTS ${wine_directory} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(environment WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=)
  list(APPEND fixtures wine)
  set(quiet "</dev/null >/dev/null 2>&1")
  scaled_limit(server_idle 600)
  add_test(NAME ${test_prefix}wine-start COMMAND sh -c "mkdir -p \"$WINEPREFIX\" && \
    { '${MATRIX_REPORT_WINESERVER}' -p${server_idle} ${quiet}; s=$?; [ $s -eq 0 ] || [ $s -eq 2 ]; } && \
    '${wine}' wineboot --init ${quiet}")
  # Stopping a server that has already gone is no failure.
  add_test(NAME ${test_prefix}wine-stop COMMAND sh -c "'${MATRIX_REPORT_WINESERVER}' -k || true")
  set_tests_properties(${test_prefix}wine-start PROPERTIES FIXTURES_SETUP wine COST 50000
    FIXTURES_REQUIRED ${built} ENVIRONMENT "${environment}")
  set_tests_properties(${test_prefix}wine-stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${environment}")
endif()

add_test(NAME ${test_prefix}unit-tests COMMAND unit-tests)
set(run_here ${test_prefix}unit-tests)
if(TARGET scripted-run-tests)
  add_test(NAME ${test_prefix}scripted-run-tests COMMAND scripted-run-tests)
  list(APPEND run_here ${test_prefix}scripted-run-tests)
endif()
if(WIN32)
  # The Windows parent's cases, each a test of its own, as its source names them; one more fails
  # where the parent has a case that is not among them, and each fails where it runs none.
  set(parent ${CMAKE_CURRENT_SOURCE_DIR}/windows_pipe_driver.cpp)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${parent})
  file(STRINGS ${parent} cases REGEX "^TEST\\([A-Za-z0-9]+, [A-Za-z0-9]+\\)")
  list(TRANSFORM cases REPLACE "^TEST\\(([A-Za-z0-9]+), ([A-Za-z0-9]+)\\).*" "\\1.\\2")
  foreach(case IN LISTS cases)
    add_test(NAME ${test_prefix}windows-parent/${case}
      COMMAND windows-pipe-driver --gtest_filter=${case})
    set_tests_properties(${test_prefix}windows-parent/${case} PROPERTIES
      FAIL_REGULAR_EXPRESSION "0 tests from 0 test suites ran")
    list(APPEND run_here ${test_prefix}windows-parent/${case})
  endforeach()
  list(JOIN cases ":" listed)
  add_test(NAME ${test_prefix}windows-parent/every-case-listed
    COMMAND windows-pipe-driver --gtest_list_tests --gtest_filter=-${listed})
  set_tests_properties(${test_prefix}windows-parent/every-case-listed PROPERTIES
    FAIL_REGULAR_EXPRESSION "\n[A-Za-z0-9]+\\.\r?\n")
  list(APPEND run_here ${test_prefix}windows-parent/every-case-listed)
endif()
set_tests_properties(${run_here} PROPERTIES ENVIRONMENT "${environment}"
  FIXTURES_REQUIRED "${fixtures}")

end_to_end_tests("${environment}" "${fixtures}")

if(NOT WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_program(MATRIX_REPORT_FILE file)
  add_skippable_test(${test_prefix}large-files TOOL MATRIX_REPORT_FILE
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_large_files.sh ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:matrix-report>
      ${CMAKE_BINARY_DIR}/large-files ${CMAKE_CROSSCOMPILING_EMULATOR})
  set_tests_properties(${test_prefix}large-files PROPERTIES FIXTURES_REQUIRED ${built})
endif()

