# Cross-builds the program for 64-bit Arm Linux with Debian's cross compiler, and runs what it
# builds under qemu-user, which finds a dynamic program's libraries in the cross root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MATRIX_REPORT_QEMU qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
if(MATRIX_REPORT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MATRIX_REPORT_QEMU} -L ${CMAKE_FIND_ROOT_PATH})
endif()
