# Cross-builds the program for another Linux machine with Debian's cross compiler for
# MATRIX_REPORT_CROSS_TRIPLE, whose processor its own uname names MATRIX_REPORT_CROSS_PROCESSOR,
# and runs what it builds with MATRIX_REPORT_QEMU (a qemu-user program, which finds a dynamic
# program's libraries in the cross root), or natively where none is named. The presets name them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${MATRIX_REPORT_CROSS_PROCESSOR})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MATRIX_REPORT_CROSS_TRIPLE
  MATRIX_REPORT_CROSS_PROCESSOR)
set(triple ${MATRIX_REPORT_CROSS_TRIPLE})
if(NOT triple OR NOT CMAKE_SYSTEM_PROCESSOR)
  message(FATAL_ERROR "MATRIX_REPORT_CROSS_TRIPLE and MATRIX_REPORT_CROSS_PROCESSOR name the target")
endif()

find_program(MATRIX_REPORT_CROSS_CXX ${triple}-g++)
if(NOT MATRIX_REPORT_CROSS_CXX)
  # Debian names the package after the triple, its underscores hyphens.
  string(REPLACE "_" "-" package "g++-${triple}")
  set(MATRIX_REPORT_MISSING_TOOL "${triple}-g++ (Debian: ${package})")
  return()
endif()
set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${MATRIX_REPORT_CROSS_CXX})

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(MATRIX_REPORT_QEMU)
  find_program(MATRIX_REPORT_QEMU_PROGRAM ${MATRIX_REPORT_QEMU} NO_CMAKE_FIND_ROOT_PATH)
  if(NOT MATRIX_REPORT_QEMU_PROGRAM)
    set(MATRIX_REPORT_MISSING_TOOL "${MATRIX_REPORT_QEMU} (Debian: qemu-user)")
    return()
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MATRIX_REPORT_QEMU_PROGRAM} -L ${CMAKE_FIND_ROOT_PATH})
endif()
