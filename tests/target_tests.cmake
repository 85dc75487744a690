# A build for another machine tests what it built wherever this machine can run it: under the
# cross-compiling emulator (qemu-user, Wine) or natively (i386, musl). Its unit tests run as one
# test, one start of the emulator; the end-to-end suite of a build for this machine runs against
# its program, in shards side by side; a 32-bit program takes files of over 2 GiB. A program that
# cannot run here (macOS's) is checked to be one for its machine.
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

if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND NOT CMAKE_SYSTEM_NAME STREQUAL CMAKE_HOST_SYSTEM_NAME)
  foreach(program matrix-report unit-tests)
    add_test(NAME ${program}/machine COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}>
      -DPROCESSOR=${CMAKE_SYSTEM_PROCESSOR} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_mach_o.cmake)
  endforeach()
  return()
endif()

# Wine: a prefix of the build's own, made once before the tests, so that Wine's first start
# neither slows a test nor speaks on its standard error; and one Wine server for all the tests,
# started apart from any test's streams, since a server that a test's run started would hold that
# test's pipes open until it ends. A server already running for the prefix (exit code 2: another
# holds its lock) serves as well.
set(environment)
set(fixtures)
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  list(GET CMAKE_CROSSCOMPILING_EMULATOR 0 wine)
  get_filename_component(wine_directory ${wine} DIRECTORY)
  find_program(MATRIX_REPORT_WINESERVER NAMES wineserver64 wineserver
    HINTS ${wine_directory} PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  set(environment WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=)
  set(fixtures wine)
  set(quiet "</dev/null >/dev/null 2>&1")
  add_test(NAME wine-start COMMAND sh -c "mkdir -p \"$WINEPREFIX\" && \
    { '${MATRIX_REPORT_WINESERVER}' -p30 ${quiet}; s=$?; [ $s -eq 0 ] || [ $s -eq 2 ]; } && \
    '${wine}' wineboot --init ${quiet}")
  # Stopping a server that has already gone is no failure.
  add_test(NAME wine-stop COMMAND sh -c "'${MATRIX_REPORT_WINESERVER}' -k || true")
  set_tests_properties(wine-start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "${environment}")
  set_tests_properties(wine-stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "${environment}")
endif()

add_test(NAME unit-tests COMMAND unit-tests)
set(run_here unit-tests)
if(WIN32)
  add_test(NAME windows-pipe-driver COMMAND windows-pipe-driver)
  list(APPEND run_here windows-pipe-driver)
endif()
set_tests_properties(${run_here} PROPERTIES ENVIRONMENT "${environment}"
  FIXTURES_REQUIRED "${fixtures}")

# The end-to-end suite of a build for this machine, run against this build's program: the
# program, how it is run, and where its system numbers its errors apart from this one's.
set(MATRIX_REPORT_HOST_TESTS "" CACHE FILEPATH
  "The end-to-end suite (tests/program-tests) of a build for this machine, to run against this \
build's program")
set(MATRIX_REPORT_END_TO_END_SHARDS 6 CACHE STRING "Tests the end-to-end suite is run as")
if(MATRIX_REPORT_HOST_TESTS)
  list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
  list(APPEND environment MATRIX_REPORT_PROGRAM_UNDER_TEST=$<TARGET_FILE:matrix-report>
    "MATRIX_REPORT_EMULATOR=${emulator}")
  if(NOT WIN32)
    set(target)
    if(CMAKE_CXX_COMPILER_TARGET)
      set(target --target=${CMAKE_CXX_COMPILER_TARGET})
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} ${CMAKE_CXX_COMPILER_ARG1} ${target}
      -E -dM -x c++ -include errno.h /dev/null OUTPUT_VARIABLE defines COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "#define E[A-Z0-9]+ [0-9]+" defines "${defines}")
    list(TRANSFORM defines REPLACE "#define (E[A-Z0-9]+) ([0-9]+)" "\\1=\\2")
    list(JOIN defines " " numbers)
    list(APPEND environment "MATRIX_REPORT_ERROR_NUMBERS=${numbers}")
  endif()
  set(shards ${MATRIX_REPORT_END_TO_END_SHARDS})
  math(EXPR last "${shards} - 1")
  foreach(shard RANGE ${last})
    # Skipped, with its reason, where the suite is not built when the tests run.
    add_skippable_test(end-to-end/${shard} COMMAND sh -c "[ -x \"$1\" ] && exec \"$1\"; \
      echo \"not built: $1 (build the default preset first)\"; exit 77" sh
      ${MATRIX_REPORT_HOST_TESTS})
    # A shard runs some sixty cases, each with a bound of its own.
    set_tests_properties(end-to-end/${shard} PROPERTIES FIXTURES_REQUIRED "${fixtures}" TIMEOUT 900
      ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endif()

if(NOT WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_program(MATRIX_REPORT_FILE file)
  add_skippable_test(large-files TOOL MATRIX_REPORT_FILE
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_large_files.sh ${PROJECT_SOURCE_DIR}
      $<TARGET_FILE:matrix-report>
      ${CMAKE_BINARY_DIR}/large-files ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()

if(WIN32 AND NOT MSVC)
  # The .zip that this build makes: what it holds, and what its program's header asks for.
  find_program(MATRIX_REPORT_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
  add_test(NAME zip COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR}
    -DWORK=${CMAKE_BINARY_DIR}/zip-check -DCPACK=${CMAKE_CPACK_COMMAND}
    -DOBJDUMP=${MATRIX_REPORT_MINGW_OBJDUMP} -P ${CMAKE_CURRENT_SOURCE_DIR}/check_zip.cmake)
endif()
include(checks.cmake)
