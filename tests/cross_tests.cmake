# The program cross-built for the other architectures that Debian ships and this machine can build
# for, warnings as errors, and tested under qemu-user: its unit tests and the end-to-end tests run
# against it (each its own CTest entry); for arm64 also its Debian package, with the transcript
# tests against the program it holds. The cross builds are a part of the tests' build; a 32-bit
# one (armhf, armel, mipsel) has 64-bit times and file offsets, s390x is big-endian, and MIPS
# numbers most errors apart from the rest.
if(NOT MATRIX_REPORT_CROSS_TESTS OR NOT CMAKE_SYSTEM_NAME STREQUAL Linux OR CMAKE_CROSSCOMPILING
   OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  return()
endif()

# The numbers of the errors that `compiler`'s system defines, as NAME=NUMBER, in `out`.
function(error_numbers out compiler)
  execute_process(COMMAND ${compiler} -E -dM -x c -include errno.h /dev/null
    OUTPUT_VARIABLE defines COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX MATCHALL "#define E[A-Z0-9]+ [0-9]+" defines "${defines}")
  list(TRANSFORM defines REPLACE "#define (E[A-Z0-9]+) ([0-9]+)" "\\1=\\2")
  set(${out} "${defines}" PARENT_SCOPE)
endfunction()

error_numbers(host_error_numbers ${CMAKE_CXX_COMPILER})

# The errors that `compiler`'s system numbers apart from this one, as OURS:ITS separated by spaces,
# in `out`: the numbers that the tests expect its program to report.
function(error_numbers_apart out compiler)
  error_numbers(theirs ${compiler})
  set(apart)
  foreach(error IN LISTS host_error_numbers)
    string(REGEX REPLACE "=.*" "" name ${error})
    string(REGEX REPLACE ".*=" "" number ${error})
    if("${theirs}" MATCHES "(^|;)${name}=([0-9]+)" AND NOT CMAKE_MATCH_2 EQUAL number)
      list(APPEND apart ${number}:${CMAKE_MATCH_2})
    endif()
  endforeach()
  list(JOIN apart " " apart)
  set(${out} "${apart}" PARENT_SCOPE)
endfunction()

# The cross build and the tests for Debian's architecture `name`, whose compilers are `triple`'s
# and whose emulator is qemu-`processor`; `qemu` in the caller's scope becomes the command that
# runs its programs.
function(add_linux_cross_tests name triple processor)
  string(MAKE_C_IDENTIFIER "${name}" tool)
  string(TOUPPER ${tool} tool)
  find_program(MATRIX_REPORT_${tool}_CXX ${triple}-g++)
  find_program(MATRIX_REPORT_QEMU_${tool} qemu-${processor})
  if(NOT MATRIX_REPORT_${tool}_CXX OR NOT MATRIX_REPORT_QEMU_${tool}
     OR NOT EXISTS ${MATRIX_REPORT_GTEST_SOURCE}/CMakeLists.txt)
    set(MATRIX_REPORT_GOOGLETEST_SOURCES NOTFOUND)
    add_skippable_test(${name}/tests TOOL MATRIX_REPORT_${tool}_CXX MATRIX_REPORT_QEMU_${tool}
      MATRIX_REPORT_GOOGLETEST_SOURCES)
    set(qemu "" PARENT_SCOPE)
    return()
  endif()
  set(folder ${CMAKE_BINARY_DIR}/${name})
  add_cross_build(${name} linux-cross.cmake ${folder}
    TARGETS matrix-report unit-tests
    ARGUMENTS -DMATRIX_REPORT_CROSS_TRIPLE=${triple})
  set(emulator ${MATRIX_REPORT_QEMU_${tool}} -L /usr/${triple})
  add_test(NAME ${name}/unit-tests COMMAND ${emulator} ${folder}/tests/unit-tests)
  set_tests_properties(${name}/unit-tests PROPERTIES FIXTURES_REQUIRED ${name}-build)
  error_numbers_apart(apart ${MATRIX_REPORT_${tool}_CXX})
  add_program_tests(${name} PROGRAM ${folder}/matrix-report EMULATOR ${emulator}
    ENVIRONMENT "MATRIX_REPORT_ERROR_NUMBERS=${apart}" FIXTURES ${name}-build)
  set(qemu ${emulator} PARENT_SCOPE)
endfunction()

add_linux_cross_tests(armhf arm-linux-gnueabihf arm)
add_linux_cross_tests(armel arm-linux-gnueabi arm)
add_linux_cross_tests(mipsel mipsel-linux-gnu mipsel)
add_linux_cross_tests(mips64el mips64el-linux-gnuabi64 mips64el)
add_linux_cross_tests(s390x s390x-linux-gnu s390x)
add_linux_cross_tests(riscv64 riscv64-linux-gnu riscv64)
add_linux_cross_tests(ppc64el powerpc64le-linux-gnu ppc64le)
add_linux_cross_tests(aarch64 aarch64-linux-gnu aarch64)

# The Debian package cross-built for arm64 from the sources, as Debian cross-builds, and checked
# as the machine's own is; dpkg-shlibdeps reads its dependencies off arm64's own C++ library.
if(MATRIX_REPORT_CHECKS AND qemu)
  find_file(MATRIX_REPORT_LIBSTDCXX_ARM64 libstdc++.so.6 PATHS /usr/lib/aarch64-linux-gnu
    NO_DEFAULT_PATH)
  set(deb_check ${CMAKE_BINARY_DIR}/debian-source-check-arm64)
  set(tools ${MATRIX_REPORT_DEBIAN_TOOLS} MATRIX_REPORT_AARCH64_CXX MATRIX_REPORT_LIBSTDCXX_ARM64)
  add_skippable_test(aarch64/debian-package TOOL ${tools}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_debian_source.sh ${PROJECT_SOURCE_DIR} ${deb_check}
      arm64)
  set_tests_properties(aarch64/debian-package PROPERTIES TIMEOUT 600 COST 500
    FIXTURES_SETUP aarch64-debian-package)
  add_program_tests(aarch64-deb PROGRAM ${deb_check}/root/usr/bin/matrix-report EMULATOR ${qemu}
    FILTER "Transcript.*:*/HeldOutput.*" FIXTURES aarch64-debian-package TOOL ${tools})
endif()
