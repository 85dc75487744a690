# The release's checks, in the release-checks preset: a release made of the tree as it stands, its
# packages built from the release's tarball as distributions build them, checked as a sponsor
# checks them, and built again by reprotest to give the same bytes. The project is built four
# times: the Debian package and the RPM package with their tests, in a plain chroot, and
# reprotest's two builds of the packages without tests (the Debian package for this machine and
# for arm64, the portable .tar.gz and the Windows .zips, side by side). Every other check reads
# what those made. The end-to-end tests of the packaged programs are this machine's suite (of
# MATRIX_REPORT_HOST_BUILD), as a build for another machine runs it.
if(NOT MATRIX_REPORT_RELEASE_CHECKS)
  return()
endif()
set(work ${CMAKE_BINARY_DIR}/release)
set(version 9.8.7)  # the release check's own
set(release ${work}/release/clone)
set(checks ${CMAKE_CURRENT_SOURCE_DIR})
scaled_limit(build_limit 1800)
# A package's build takes two cores: it spends much of its time in steps of one (configuring,
# linking, packing), where more would stand idle.
set(build_jobs 2)
if(cores LESS 2)
  set(build_jobs ${cores})
endif()
set(build_cores cores:${build_jobs})

find_program(MATRIX_REPORT_GIT git)
find_program(MATRIX_REPORT_DPKG_BUILDPACKAGE dpkg-buildpackage)
find_program(MATRIX_REPORT_DH dh)
find_program(MATRIX_REPORT_LINTIAN lintian)
find_program(MATRIX_REPORT_HARDENING_CHECK hardening-check)
find_program(MATRIX_REPORT_UNSHARE unshare)
find_program(MATRIX_REPORT_RPMBUILD rpmbuild)
find_program(MATRIX_REPORT_RPMLINT rpmlint)
find_program(MATRIX_REPORT_AUTOPKGTEST autopkgtest)
find_program(MATRIX_REPORT_REPROTEST reprotest)
find_program(MATRIX_REPORT_AARCH64_CXX aarch64-linux-gnu-g++)
find_program(MATRIX_REPORT_QEMU_AARCH64 qemu-aarch64)
find_program(MATRIX_REPORT_MINGW_CXX x86_64-w64-mingw32-g++-posix)
find_program(MATRIX_REPORT_ZIG zig)
find_program(MATRIX_REPORT_LLVM_WINDRES NAMES llvm-windres llvm-windres-14)
find_file(MATRIX_REPORT_LIBSTDCXX_ARM64 libstdc++.so.6 PATHS /usr/lib/aarch64-linux-gnu
  NO_DEFAULT_PATH)
set(debian_tools MATRIX_REPORT_DPKG_BUILDPACKAGE MATRIX_REPORT_DH MATRIX_REPORT_GIT)
set(checking_tools MATRIX_REPORT_LINTIAN MATRIX_REPORT_HARDENING_CHECK)

# A test of the release checks that sets up `fixture` where it is given and needs the fixtures
# `REQUIRES`, of `CORES` cores (one where not given), skipped where one of the programs that
# `TOOL` names is missing. The checks are the longest chain of the tests: they start first, the
# earliest of the chain before the rest.
set(release_cost 100000)
function(add_release_check name)
  cmake_parse_arguments(PARSE_ARGV 1 check "" "FIXTURE;CORES" "TOOL;REQUIRES;COMMAND")
  add_skippable_test(${test_prefix}${name} TOOL ${check_TOOL} COMMAND ${check_COMMAND})
  set_tests_properties(${test_prefix}${name} PROPERTIES TIMEOUT ${build_limit} COST ${release_cost}
    FIXTURES_SETUP "${check_FIXTURE}" FIXTURES_REQUIRED "${check_REQUIRES}")
  math(EXPR release_cost "${release_cost} - 1000")
  set(release_cost ${release_cost} PARENT_SCOPE)
  if(check_CORES)
    set_tests_properties(${test_prefix}${name} PROPERTIES RESOURCE_GROUPS ${check_CORES})
  endif()
endfunction()

# The end-to-end tests of the transcript, against the packaged program that a check described in
# `folder`, once the fixture `fixture` made it.
function(add_packaged_program_tests name folder fixture)
  cmake_parse_arguments(PARSE_ARGV 3 packaged "" "" "TOOL")
  add_release_check(${name} TOOL ${packaged_TOOL} REQUIRES ${fixture}
    COMMAND ${host_suite} --under-test=${folder}
      "--gtest_filter=Transcript.*:*/HeldOutput.*")
endfunction()

# The release, made in a clone of the tree as it stands, and its tarballs. It holds the cores of
# the three builds that follow it, so that they have them the moment it is done: CTest gives a
# core that comes free to any test waiting that fits, and a build of a few would wait behind
# tests of one for as long as any are left.
math(EXPR release_cores "${build_jobs} * 3")
if(release_cores GREATER cores)
  set(release_cores ${cores})
endif()
add_release_check(release TOOL MATRIX_REPORT_GIT FIXTURE release CORES cores:${release_cores}
  COMMAND ${checks}/check_release.sh ${PROJECT_SOURCE_DIR} ${work}/release)

# Both packages built from the tarball with their tests run, CI=true exported, in a plain chroot,
# by an unprivileged user, as a build daemon builds them.
add_release_check(chroot/debian TOOL MATRIX_REPORT_UNSHARE ${debian_tools}
  REQUIRES release FIXTURE debian-package CORES ${build_cores}
  COMMAND ${checks}/check_chroot_build.sh debian ${release} ${work}/debian
    ${build_jobs})
add_release_check(chroot/rpm TOOL MATRIX_REPORT_UNSHARE MATRIX_REPORT_RPMBUILD MATRIX_REPORT_GIT
  REQUIRES release FIXTURE rpm-package CORES ${build_cores}
  COMMAND ${checks}/check_chroot_build.sh rpm ${release} ${work}/rpm ${build_jobs})

# The Debian package as a sponsor checks it, and its program's transcript; its own tests of the
# installed program (debian/tests), by autopkgtest, in a system thrown away after.
set(changes ${work}/debian/build/matrix-report_${version}-1_amd64.changes)
add_release_check(debian-package TOOL ${debian_tools} ${checking_tools} REQUIRES debian-package
  FIXTURE debian-package-checked
  COMMAND ${checks}/check_debian_package.sh ${changes} ${work}/debian-package)
add_packaged_program_tests(debian-package/transcript ${work}/debian-package/root
  debian-package-checked TOOL ${debian_tools} ${checking_tools})
add_release_check(autopkgtest TOOL MATRIX_REPORT_UNSHARE MATRIX_REPORT_AUTOPKGTEST ${debian_tools}
  REQUIRES debian-package
  COMMAND ${checks}/check_autopkgtest.sh ${work}/debian/build/matrix-report_${version}-1_amd64.deb
    ${work}/debian/build/matrix-report-${version} ${work}/autopkgtest)

# The RPM package's flags and rpmlint.
add_release_check(rpm-package TOOL MATRIX_REPORT_UNSHARE MATRIX_REPORT_RPMBUILD MATRIX_REPORT_RPMLINT
    MATRIX_REPORT_GIT
  REQUIRES rpm-package COMMAND ${checks}/check_rpm.sh ${work}/rpm/build)

# The packages without their tests, twice by reprotest: each the same bytes.
set(reproducible_tools MATRIX_REPORT_REPROTEST ${debian_tools} MATRIX_REPORT_AARCH64_CXX
  MATRIX_REPORT_LIBSTDCXX_ARM64 MATRIX_REPORT_MINGW_CXX MATRIX_REPORT_ZIG
  MATRIX_REPORT_LLVM_WINDRES)
add_release_check(reproducible TOOL ${reproducible_tools} MATRIX_REPORT_UNSHARE
  REQUIRES release FIXTURE release-packages CORES ${build_cores}
  COMMAND ${checks}/check_reproducible.sh ${release} ${work}/reproducible
    ${build_jobs})
set(packages ${work}/reproducible/packages/control)

# The Debian package built without its tests is the same bytes as the one built with them.
set(deb matrix-report_${version}-1_amd64.deb)
add_release_check(debian-package/without-tests TOOL ${reproducible_tools} MATRIX_REPORT_UNSHARE
  REQUIRES debian-package release-packages
  COMMAND cmp ${packages}/${deb} ${work}/debian/build/${deb})

# The Debian package cross-built for arm64, checked as this machine's is (dpkg-shlibdeps read its
# dependencies off arm64's own C++ library), and its program's transcript, under qemu-user.
add_release_check(debian-package-arm64 TOOL ${reproducible_tools} ${checking_tools}
  MATRIX_REPORT_UNSHARE MATRIX_REPORT_QEMU_AARCH64
  REQUIRES release-packages FIXTURE debian-package-arm64-checked
  COMMAND ${checks}/check_debian_package.sh
    ${packages}/matrix-report_${version}-1_arm64.deb ${work}/debian-package-arm64
    ${MATRIX_REPORT_QEMU_AARCH64} -L /usr/aarch64-linux-gnu)
add_packaged_program_tests(debian-package-arm64/transcript ${work}/debian-package-arm64/root
  debian-package-arm64-checked TOOL ${reproducible_tools} ${checking_tools}
    MATRIX_REPORT_UNSHARE MATRIX_REPORT_QEMU_AARCH64)

# The portable .tar.gz: what it holds, its static program's protections, and its files at the
# time of the release's commit.
add_release_check(portable-archive TOOL ${reproducible_tools} MATRIX_REPORT_UNSHARE
    MATRIX_REPORT_HARDENING_CHECK
  REQUIRES release-packages
  COMMAND ${checks}/check_portable_archive.sh ${packages} ${work}/release/commit-time
    ${work}/portable-archive)
