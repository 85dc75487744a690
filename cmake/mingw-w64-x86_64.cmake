# Cross-builds the Windows program with Debian's mingw-w64 (its -posix variant, which has the
# thread support GoogleTest needs) and runs what it builds under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

find_program(MATRIX_REPORT_MINGW_CXX x86_64-w64-mingw32-g++-posix)
if(NOT MATRIX_REPORT_MINGW_CXX)
  set(MATRIX_REPORT_MISSING_TOOL
    "x86_64-w64-mingw32-g++-posix (Debian: g++-mingw-w64-x86-64-posix)")
  return()
endif()
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${MATRIX_REPORT_MINGW_CXX})
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, for the builds that run tests: a package's build runs none, nor does the checks' build.
find_program(MATRIX_REPORT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(MATRIX_REPORT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MATRIX_REPORT_WINE})
elseif(BUILD_TESTING AND NOT MATRIX_REPORT_LINT)
  set(MATRIX_REPORT_MISSING_TOOL "wine64 (Debian: wine, wine64)")
endif()
