# The Windows program, cross-built from the same sources with mingw-w64, warnings as errors, and
# tested under Wine: its unit tests, the end-to-end tests run against matrix-report.exe (each its
# own CTest entry), a Windows parent's pipes, and its .zip. The cross build is the first of these
# tests, not a part of the default build.
if(NOT MATRIX_REPORT_WINDOWS_TESTS)
  return()
endif()

find_program(MATRIX_REPORT_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(MATRIX_REPORT_WINE NAMES wine64 wine PATHS /usr/lib/wine)
get_filename_component(wine_directory "${MATRIX_REPORT_WINE}" DIRECTORY)
find_program(MATRIX_REPORT_WINESERVER NAMES wineserver64 wineserver
  HINTS ${wine_directory} PATHS /usr/lib/wine)
if(NOT EXISTS ${MATRIX_REPORT_GTEST_SOURCE}/CMakeLists.txt)
  set(MATRIX_REPORT_GOOGLETEST_SOURCES NOTFOUND)
else()
  set(MATRIX_REPORT_GOOGLETEST_SOURCES ${MATRIX_REPORT_GTEST_SOURCE})
endif()
if(NOT MATRIX_REPORT_MINGW_CXX OR NOT MATRIX_REPORT_WINE OR NOT MATRIX_REPORT_WINESERVER
   OR NOT MATRIX_REPORT_GOOGLETEST_SOURCES)
  add_skippable_test(windows/tests TOOL MATRIX_REPORT_MINGW_CXX MATRIX_REPORT_WINE
    MATRIX_REPORT_WINESERVER MATRIX_REPORT_GOOGLETEST_SOURCES)
  return()
endif()

set(windows_build ${CMAKE_BINARY_DIR}/windows)
add_cross_build(windows mingw-w64-x86_64.cmake ${windows_build})

# A prefix of the build's own, made once before the tests, so that Wine's first start neither
# slows a test nor speaks on its standard error; and one Wine server for all the tests, started
# apart from any test's streams, since a server that a test's run started would hold that test's
# pipes open until it ends. A server already running for the prefix (exit code 2: another holds
# its lock) serves as well.
set(wine_environment
  WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml=
)
set(quiet "</dev/null >/dev/null 2>&1")
add_test(NAME windows/wine-start COMMAND sh -c "mkdir -p \"$WINEPREFIX\" && \
  { '${MATRIX_REPORT_WINESERVER}' -p30 ${quiet}; s=$?; [ $s -eq 0 ] || [ $s -eq 2 ]; } && \
  '${MATRIX_REPORT_WINE}' wineboot --init ${quiet}")
# Stopping a server that has already gone is no failure.
add_test(NAME windows/wine-stop COMMAND sh -c "'${MATRIX_REPORT_WINESERVER}' -k || true")
set_tests_properties(windows/wine-start PROPERTIES
  FIXTURES_SETUP wine ENVIRONMENT "${wine_environment}")
set_tests_properties(windows/wine-stop PROPERTIES
  FIXTURES_CLEANUP wine ENVIRONMENT "${wine_environment}")

# A GoogleTest program of the Windows build, each of its tests its own CTest entry, as the program
# lists them: the Windows parent that runs the program on pipes, sockets and files of its own
# making.
function(add_windows_gtest prefix program)
  string(MAKE_C_IDENTIFIER "${prefix}" list)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${list}_include.cmake)
  file(WRITE ${include_file}
    "set(PROGRAM [==[${program}]==])\n"
    "set(PREFIX [==[${prefix}]==])\n"
    "set(WINE [==[${MATRIX_REPORT_WINE}]==])\n"
    "set(WINESERVER [==[${MATRIX_REPORT_WINESERVER}]==])\n"
    "set(WINE_ENVIRONMENT [==[${wine_environment}]==])\n"
    "set(FIXTURES [==[windows-build;wine]==])\n"
    "set(LIMIT [==[${MATRIX_REPORT_TEST_LIMIT}]==])\n"
    "set(LISTED [==[${CMAKE_CURRENT_BINARY_DIR}/${list}_listed.txt]==])\n"
    "include([==[${CMAKE_CURRENT_SOURCE_DIR}/windows_test_list.cmake]==])\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
# The unit tests run as one program: one start of Wine rather than one a test.
add_test(NAME windows/unit-tests COMMAND ${MATRIX_REPORT_WINE} ${windows_build}/tests/unit-tests.exe)
set_tests_properties(windows/unit-tests PROPERTIES FIXTURES_REQUIRED "windows-build;wine"
  ENVIRONMENT "${wine_environment}")
add_windows_gtest(windows/made-by-windows ${windows_build}/tests/windows-pipe-driver.exe)
add_program_tests(windows PROGRAM ${windows_build}/matrix-report.exe
  EMULATOR ${MATRIX_REPORT_WINE} ENVIRONMENT ${wine_environment} FIXTURES windows-build wine)

# The Windows sources linted as the rest are, through the Windows build's compile commands and
# mingw-w64's own headers, which Clang is shown where the cross compiler finds them.
if(MATRIX_REPORT_CHECKS)
  find_program(MATRIX_REPORT_CLANG_TIDY clang-tidy)
  execute_process(COMMAND ${MATRIX_REPORT_MINGW_CXX} -E -x c++ - -v INPUT_FILE /dev/null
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
    add_skippable_test(windows/tidy/${name} TOOL MATRIX_REPORT_CLANG_TIDY
      COMMAND ${MATRIX_REPORT_CLANG_TIDY} -p ${windows_build} --quiet ${tidy_arguments}
        ${PROJECT_SOURCE_DIR}/${source})
    # Up to half a minute each: they start early, with the other lint.
    set_tests_properties(windows/tidy/${name} PROPERTIES FIXTURES_REQUIRED windows-build COST 100)
  endforeach()
endif()

find_program(MATRIX_REPORT_MINGW_OBJDUMP x86_64-w64-mingw32-objdump REQUIRED)
add_test(NAME windows/zip COMMAND ${CMAKE_COMMAND} -DBUILD=${windows_build}
  -DWORK=${CMAKE_BINARY_DIR}/zip-check -DCPACK=${CMAKE_CPACK_COMMAND}
  -DOBJDUMP=${MATRIX_REPORT_MINGW_OBJDUMP}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/check_zip.cmake)
set_tests_properties(windows/zip PROPERTIES FIXTURES_REQUIRED windows-build)

# The .zip, built twice by reprotest, the second build varied, gives the same bytes.
find_program(MATRIX_REPORT_GIT git)
find_program(MATRIX_REPORT_REPROTEST reprotest)
add_skippable_test(windows/reproducible-zip TOOL MATRIX_REPORT_GIT MATRIX_REPORT_REPROTEST
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_reproducible.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/reproducible-windows "cmake --workflow --preset package-windows"
    "build-windows/*.zip")
set_tests_properties(windows/reproducible-zip PROPERTIES TIMEOUT 600 COST 400)
