# Cross-builds the program for another Linux machine with Debian's cross compiler for the target
# MATRIX_REPORT_CROSS_TRIPLE (aarch64-linux-gnu, arm-linux-gnueabihf, arm-linux-gnueabi,
# s390x-linux-gnu, riscv64-linux-gnu, powerpc64le-linux-gnu, mipsel-linux-gnu,
# mips64el-linux-gnuabi64), and runs what it builds under qemu-user, which finds
# a dynamic program's libraries in the cross root.
set(CMAKE_SYSTEM_NAME Linux)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES MATRIX_REPORT_CROSS_TRIPLE)
set(triple ${MATRIX_REPORT_CROSS_TRIPLE})

# The processor as the target's own uname names it, and the emulator that runs it.
set(processors aarch64-linux-gnu=aarch64:aarch64 arm-linux-gnueabihf=armv7l:arm
  arm-linux-gnueabi=armv5tel:arm s390x-linux-gnu=s390x:s390x riscv64-linux-gnu=riscv64:riscv64
  powerpc64le-linux-gnu=ppc64le:ppc64le mipsel-linux-gnu=mips:mipsel
  mips64el-linux-gnuabi64=mips64:mips64el)
foreach(pair IN LISTS processors)
  if(pair MATCHES "^${triple}=(.*):(.*)$")
    set(CMAKE_SYSTEM_PROCESSOR ${CMAKE_MATCH_1})
    set(emulator qemu-${CMAKE_MATCH_2})
  endif()
endforeach()
if(NOT CMAKE_SYSTEM_PROCESSOR)
  message(FATAL_ERROR "no cross target named ${triple}")
endif()

set(CMAKE_C_COMPILER ${triple}-gcc)
set(CMAKE_CXX_COMPILER ${triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MATRIX_REPORT_QEMU ${emulator} NO_CMAKE_FIND_ROOT_PATH)
if(MATRIX_REPORT_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MATRIX_REPORT_QEMU} -L ${CMAKE_FIND_ROOT_PATH})
endif()
