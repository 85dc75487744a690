# The program cross-built for 64-bit Arm Linux, warnings as errors, and tested under qemu-user:
# its unit tests, the end-to-end tests run against it (each its own CTest entry), and its Debian
# package, made for arm64, with the transcript tests against the program it holds. The cross build
# is the first of these tests, not a part of the default build.
if(NOT MATRIX_REPORT_CROSS_TESTS OR NOT CMAKE_SYSTEM_NAME STREQUAL Linux OR CMAKE_CROSSCOMPILING
   OR NOT CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  return()
endif()

find_program(MATRIX_REPORT_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(MATRIX_REPORT_QEMU_AARCH64 qemu-aarch64)
if(NOT MATRIX_REPORT_AARCH64_CXX OR NOT MATRIX_REPORT_QEMU_AARCH64
   OR NOT EXISTS ${MATRIX_REPORT_GTEST_SOURCE}/CMakeLists.txt)
  set(MATRIX_REPORT_GTEST_SOURCES NOTFOUND)
  add_skippable_test(aarch64/tests TOOL MATRIX_REPORT_AARCH64_CXX MATRIX_REPORT_QEMU_AARCH64
    MATRIX_REPORT_GTEST_SOURCES)
  return()
endif()

set(aarch64_build ${CMAKE_BINARY_DIR}/aarch64)
set(aarch64_root /usr/aarch64-linux-gnu)
add_cross_build(aarch64 aarch64-linux-gnu.cmake ${aarch64_build}
  TARGETS matrix-report matrix-report-dynamic compressed-documents unit-tests)

set(qemu ${MATRIX_REPORT_QEMU_AARCH64} -L ${aarch64_root})
add_test(NAME aarch64/unit-tests COMMAND ${qemu} ${aarch64_build}/tests/unit-tests)
set_tests_properties(aarch64/unit-tests PROPERTIES FIXTURES_REQUIRED aarch64-build)
add_program_tests(aarch64 PROGRAM ${aarch64_build}/matrix-report EMULATOR ${qemu}
  FIXTURES aarch64-build)

if(MATRIX_REPORT_CHECKS)
  set(deb_check ${CMAKE_BINARY_DIR}/deb-check-aarch64)
  add_skippable_test(aarch64/debian-package
    TOOL MATRIX_REPORT_DPKG_DEB MATRIX_REPORT_LINTIAN MATRIX_REPORT_HARDENING_CHECK
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_deb.sh ${aarch64_build} ${deb_check}
      ${CMAKE_CPACK_COMMAND} ${PROJECT_VERSION})
  set_tests_properties(aarch64/debian-package PROPERTIES
    FIXTURES_REQUIRED aarch64-build FIXTURES_SETUP aarch64-debian-package)
  add_program_tests(aarch64-deb PROGRAM ${deb_check}/root/usr/bin/matrix-report EMULATOR ${qemu}
    FILTER "Transcript.*:*/HeldOutput.*" FIXTURES aarch64-debian-package
    TOOL MATRIX_REPORT_DPKG_DEB MATRIX_REPORT_LINTIAN MATRIX_REPORT_HARDENING_CHECK)
endif()
