# The release's checks: its packages built as distributions build them, checked, and built again
# by reprotest to give the same bytes; the release command itself. Each of them builds the project
# anew, so they are a workflow of their own (the release-checks preset), not a part of every
# build's tests.
if(NOT MATRIX_REPORT_RELEASE_CHECKS)
  return()
endif()

# The end-to-end tests of the transcript, run as one test `name` against the packaged `program`
# (through `emulator`, the words after it, where it is given) once the fixture `fixture` made it,
# and skipped where the programs that `tools` name are missing.
function(add_packaged_program_tests name program fixture)
  cmake_parse_arguments(PARSE_ARGV 3 packaged "" "" "TOOL;EMULATOR")
  list(JOIN packaged_EMULATOR " " emulator)
  add_skippable_test(${name} TOOL ${packaged_TOOL}
    COMMAND $<TARGET_FILE:program-tests> "--gtest_filter=Transcript.*:*/HeldOutput.*")
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED ${fixture}
    ENVIRONMENT "MATRIX_REPORT_PROGRAM_UNDER_TEST=${program};MATRIX_REPORT_EMULATOR=${emulator}")
endfunction()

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
add_skippable_test(release/debian-source-package TOOL ${MATRIX_REPORT_DEBIAN_TOOLS}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_debian_source.sh ${PROJECT_SOURCE_DIR} ${deb_check})
set_tests_properties(release/debian-source-package PROPERTIES TIMEOUT 600 COST 500
  FIXTURES_SETUP debian-package)
add_packaged_program_tests(release/debian-package/transcript
  ${deb_check}/root/usr/bin/matrix-report debian-package TOOL ${MATRIX_REPORT_DEBIAN_TOOLS})
# The package's own tests of the installed program (debian/tests), run by autopkgtest.
find_program(MATRIX_REPORT_AUTOPKGTEST autopkgtest)
add_skippable_test(release/autopkgtest TOOL MATRIX_REPORT_AUTOPKGTEST ${MATRIX_REPORT_DEBIAN_TOOLS}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_autopkgtest.sh ${deb_check}
    ${CMAKE_BINARY_DIR}/autopkgtest)
set_tests_properties(release/autopkgtest PROPERTIES TIMEOUT 600 FIXTURES_REQUIRED debian-package)

# The Debian package cross-built for arm64 from the sources, as Debian cross-builds, and checked
# as the machine's own is (dpkg-shlibdeps reads its dependencies off arm64's own C++ library);
# then the transcript's tests against its program, under qemu-user.
find_program(MATRIX_REPORT_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(MATRIX_REPORT_QEMU_AARCH64 qemu-aarch64)
find_file(MATRIX_REPORT_LIBSTDCXX_ARM64 libstdc++.so.6 PATHS /usr/lib/aarch64-linux-gnu
  NO_DEFAULT_PATH)
set(deb_check_arm64 ${CMAKE_BINARY_DIR}/debian-source-check-arm64)
set(tools ${MATRIX_REPORT_DEBIAN_TOOLS} MATRIX_REPORT_AARCH64_CXX MATRIX_REPORT_LIBSTDCXX_ARM64
  MATRIX_REPORT_QEMU_AARCH64)
add_skippable_test(release/debian-package-arm64 TOOL ${tools}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_debian_source.sh ${PROJECT_SOURCE_DIR}
    ${deb_check_arm64} arm64)
set_tests_properties(release/debian-package-arm64 PROPERTIES TIMEOUT 600 COST 500
  FIXTURES_SETUP debian-package-arm64)
add_packaged_program_tests(release/debian-package-arm64/transcript
  ${deb_check_arm64}/root/usr/bin/matrix-report debian-package-arm64 TOOL ${tools}
  EMULATOR ${MATRIX_REPORT_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)

# The RPM package, built as Fedora and others build it.
find_program(MATRIX_REPORT_RPMBUILD rpmbuild)
find_program(MATRIX_REPORT_RPMLINT rpmlint)
add_skippable_test(release/rpm-package TOOL MATRIX_REPORT_RPMBUILD MATRIX_REPORT_RPMLINT
    MATRIX_REPORT_GIT
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_rpm.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/rpm-check)
set_tests_properties(release/rpm-package PROPERTIES TIMEOUT 600 COST 500)

# Both packages' builds, their tests run, pass with CI=true exported in a plain chroot, as a build
# daemon's is: the environment's idea of CI is not theirs.
find_program(MATRIX_REPORT_UNSHARE unshare)
add_skippable_test(release/chroot-builds-under-ci TOOL MATRIX_REPORT_UNSHARE MATRIX_REPORT_RPMBUILD
    ${MATRIX_REPORT_DEBIAN_TOOLS}
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_chroot_builds.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/chroot-builds)
set_tests_properties(release/chroot-builds-under-ci PROPERTIES TIMEOUT 900 COST 1000)

# The portable .tar.gz: what it holds, and the protections of its static program, where this build
# links it statically, as the release's does.
if(MATRIX_REPORT_LINKS_STATICALLY)
  add_skippable_test(release/portable-archive TOOL MATRIX_REPORT_HARDENING_CHECK
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_portable_archive.sh ${CMAKE_BINARY_DIR}
      ${CMAKE_BINARY_DIR}/archive-check ${CMAKE_CPACK_COMMAND})
else()
  add_test(NAME release/portable-archive COMMAND sh -c
    "echo 'the program of this build is not static: configure with MATRIX_REPORT_STATIC=ON'; exit 1")
endif()

# Each package, built twice by reprotest, the second build varied, gives the same bytes: the
# Debian package, the portable .tar.gz and the Windows .zip.
find_program(MATRIX_REPORT_REPROTEST reprotest)
find_program(MATRIX_REPORT_MINGW_CXX x86_64-w64-mingw32-g++-posix)
set(reproducible_debian "DEB_BUILD_OPTIONS=nocheck dpkg-buildpackage -us -uc -b" "../*.deb"
  ${MATRIX_REPORT_DEBIAN_TOOLS})
set(reproducible_tar.gz "cmake --workflow --preset package" "build-package/*.tar.gz")
set(reproducible_zip "cmake --workflow --preset package-windows" "build-package-windows/*.zip"
  MATRIX_REPORT_MINGW_CXX)
foreach(package debian tar.gz zip)
  list(POP_FRONT reproducible_${package} command pattern)
  add_skippable_test(release/reproducible/${package}
    TOOL MATRIX_REPORT_REPROTEST MATRIX_REPORT_GIT ${reproducible_${package}}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_reproducible.sh ${PROJECT_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/reproducible/${package} ${command} ${pattern})
  set_tests_properties(release/reproducible/${package} PROPERTIES TIMEOUT 600 COST 400)
endforeach()

# The release command, in a clone: one commit, a dated changelog entry, a tarball whose packages
# carry the commit's time.
add_skippable_test(release/release TOOL MATRIX_REPORT_GIT
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/check_release.sh ${PROJECT_SOURCE_DIR}
    ${CMAKE_BINARY_DIR}/release-check)
set_tests_properties(release/release PROPERTIES TIMEOUT 600 COST 500)
