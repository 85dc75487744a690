# Checks that keep the project clean, run by the test command: the sources' format, clang-tidy
# over the program's sources (a test per file, so that they run side by side), shellcheck over
# the scripts, the manual page as groff, mandoc and man render it, one table of statement codes,
# the packages and their reproducibility, and a 32-bit build on files of over 2 GiB.
if(NOT MATRIX_REPORT_CHECKS)
  return()
endif()

file(GLOB formatted CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.h
  ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.h
  ${PROJECT_SOURCE_DIR}/bench/*.cpp)
find_program(MATRIX_REPORT_CLANG_FORMAT clang-format)
add_skippable_test(checks/format TOOL MATRIX_REPORT_CLANG_FORMAT
  COMMAND ${MATRIX_REPORT_CLANG_FORMAT} --dry-run --Werror ${formatted})

# The program's sources this build compiles and the tests' own; the Windows ones are linted
# through the Windows build (windows_tests.cmake).
find_program(MATRIX_REPORT_CLANG_TIDY clang-tidy)
get_target_property(core_sources matrix-report-core SOURCES)
get_target_property(entry_sources matrix-report-entry SOURCES)
file(GLOB test_sources CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
  ${PROJECT_SOURCE_DIR}/tests/*.cpp)
list(FILTER test_sources EXCLUDE REGEX "win32|windows")
foreach(source IN LISTS core_sources entry_sources test_sources)
  string(REGEX REPLACE "^src/" "" name ${source})
  add_skippable_test(checks/tidy/${name} TOOL MATRIX_REPORT_CLANG_TIDY
    COMMAND ${MATRIX_REPORT_CLANG_TIDY} -p ${CMAKE_BINARY_DIR} --quiet
      ${PROJECT_SOURCE_DIR}/${source})
  # A test's source takes clang-tidy the better part of a minute: they start early.
  set_tests_properties(checks/tidy/${name} PROPERTIES COST 100)
endforeach()

file(GLOB shell_scripts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/*.sh)
file(GLOB package_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/debian/tests/*)
list(FILTER package_tests EXCLUDE REGEX "/control$")
list(APPEND shell_scripts ${package_tests})
list(APPEND shell_scripts ${PROJECT_SOURCE_DIR}/tests/run ${PROJECT_SOURCE_DIR}/bench/run
  ${PROJECT_SOURCE_DIR}/.ci/run ${PROJECT_SOURCE_DIR}/tools/release
  ${PROJECT_SOURCE_DIR}/tools/build-in-chroot)
find_program(MATRIX_REPORT_SHELLCHECK shellcheck)
add_skippable_test(checks/shellcheck TOOL MATRIX_REPORT_SHELLCHECK
  COMMAND ${MATRIX_REPORT_SHELLCHECK} ${shell_scripts})

set(manual_page ${PROJECT_SOURCE_DIR}/doc/matrix-report.1)
find_program(MATRIX_REPORT_GROFF groff)
find_program(MATRIX_REPORT_MANDOC mandoc)
find_program(MATRIX_REPORT_MAN man)
foreach(renderer groff mandoc man)
  string(TOUPPER ${renderer} tool)
  add_skippable_test(checks/manual-page/${renderer} TOOL MATRIX_REPORT_${tool}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_manual_page.sh ${renderer}
      ${MATRIX_REPORT_${tool}} ${manual_page})
endforeach()

add_test(NAME checks/statement-table COMMAND ${CMAKE_COMMAND} -DSOURCE=${PROJECT_SOURCE_DIR}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/check_statement_table.cmake)

# A 32-bit build, by a cross compiler for i686 or the compiler's own -m32, on files of over 2 GiB.
if(CMAKE_SYSTEM_NAME STREQUAL Linux AND CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  find_program(MATRIX_REPORT_I686_CXX i686-linux-gnu-g++)
  add_skippable_test(checks/32-bit-large-files
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_large_files.sh ${PROJECT_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/build-32-bit ${CMAKE_COMMAND} ${CMAKE_CXX_COMPILER}
      "${MATRIX_REPORT_I686_CXX}")
  set_tests_properties(checks/32-bit-large-files PROPERTIES TIMEOUT 600 COST 100)
endif()

if(WIN32 OR MATRIX_REPORT_SANITIZE)
  return()
endif()

# The Debian source package, built as a distribution builds it, its package unpacked in a folder
# of its own (nothing is installed on the machine) and checked; then the end-to-end tests of the
# transcript against the program it holds.
find_program(MATRIX_REPORT_DPKG_BUILDPACKAGE dpkg-buildpackage)
find_program(MATRIX_REPORT_DH dh)
find_program(MATRIX_REPORT_LINTIAN lintian)
find_program(MATRIX_REPORT_HARDENING_CHECK hardening-check)
find_program(MATRIX_REPORT_GIT git)
set(MATRIX_REPORT_DEBIAN_TOOLS MATRIX_REPORT_DPKG_BUILDPACKAGE MATRIX_REPORT_DH
  MATRIX_REPORT_LINTIAN MATRIX_REPORT_HARDENING_CHECK MATRIX_REPORT_GIT)
set(deb_check ${CMAKE_BINARY_DIR}/debian-source-check)
add_skippable_test(checks/debian-source-package TOOL ${MATRIX_REPORT_DEBIAN_TOOLS}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_debian_source.sh ${PROJECT_SOURCE_DIR} ${deb_check})
set_tests_properties(checks/debian-source-package PROPERTIES TIMEOUT 600 COST 500
  FIXTURES_SETUP debian-package)
add_program_tests(deb PROGRAM ${deb_check}/root/usr/bin/matrix-report
  FILTER "Transcript.*:*/HeldOutput.*" FIXTURES debian-package TOOL ${MATRIX_REPORT_DEBIAN_TOOLS})
# The package's own tests of the installed program (debian/tests), run by autopkgtest.
find_program(MATRIX_REPORT_AUTOPKGTEST autopkgtest)
add_skippable_test(checks/autopkgtest TOOL MATRIX_REPORT_AUTOPKGTEST ${MATRIX_REPORT_DEBIAN_TOOLS}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_autopkgtest.sh ${deb_check}
    ${CMAKE_BINARY_DIR}/autopkgtest)
set_tests_properties(checks/autopkgtest PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED debian-package)

# The RPM package, built as Fedora and others build it.
find_program(MATRIX_REPORT_RPMBUILD rpmbuild)
find_program(MATRIX_REPORT_RPMLINT rpmlint)
add_skippable_test(checks/rpm-package TOOL MATRIX_REPORT_RPMBUILD MATRIX_REPORT_RPMLINT
    MATRIX_REPORT_GIT
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_rpm.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/rpm-check)
set_tests_properties(checks/rpm-package PROPERTIES TIMEOUT 600 COST 500)

# The portable .tar.gz: what it holds, and the protections of its static program, where this build
# links it statically, as the release's does (a plain configure links it as distributions do).
if(MATRIX_REPORT_LINKS_STATICALLY)
  add_skippable_test(checks/portable-archive TOOL MATRIX_REPORT_HARDENING_CHECK
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_portable_archive.sh ${CMAKE_BINARY_DIR}
      ${CMAKE_BINARY_DIR}/archive-check ${CMAKE_CPACK_COMMAND})
endif()

# Each package, built twice by reprotest, the second build varied, gives the same bytes: the
# Debian package and the portable .tar.gz (the .zip's test is the Windows build's).
find_program(MATRIX_REPORT_REPROTEST reprotest)
set(reproducible_debian "DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b" "../*.deb"
  ${MATRIX_REPORT_DEBIAN_TOOLS})
set(reproducible_tar.gz "cmake --workflow --preset package" "build-package/*.tar.gz")
foreach(package debian tar.gz)
  list(POP_FRONT reproducible_${package} command pattern)
  add_skippable_test(checks/reproducible/${package}
    TOOL MATRIX_REPORT_REPROTEST MATRIX_REPORT_GIT ${reproducible_${package}}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_reproducible.sh ${PROJECT_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/reproducible/${package} ${command} ${pattern})
  set_tests_properties(checks/reproducible/${package} PROPERTIES TIMEOUT 600 COST 400)
endforeach()

# The release command, in a clone: one commit, a dated changelog entry, a tarball whose packages
# carry the commit's time.
add_skippable_test(checks/release TOOL MATRIX_REPORT_GIT
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_release.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/release-check)
set_tests_properties(checks/release PROPERTIES TIMEOUT 600 COST 500)
