# What the program installs, and the packages that cpack makes of it in the build folder: on Linux
# a Debian package, which holds the program as a distribution links it with Debian's own
# documents, and a portable .tar.gz, which holds the static program (as `cmake --install` puts
# it); for Windows a .zip. CPack takes each package's files, and the time they carry (the last
# commit's), from cmake/package_config.cmake.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the matrix-report authors")
set(CPACK_PACKAGE_CONTACT
  "matrix-report maintainers <maintainers@users.noreply.c-seed-6522c485.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package_config.cmake)
# Folders as a distribution's tools make them, whatever the umask of whoever builds or installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
configure_file(${PROJECT_SOURCE_DIR}/cmake/package_config.cmake
  ${CMAKE_BINARY_DIR}/package_config.cmake @ONLY)

if(WIN32)
  # A Windows program ships as a folder: the program, its README and its licence side by side.
  install(TARGETS matrix-report RUNTIME DESTINATION . COMPONENT program)
  install(FILES README.md LICENSE DESTINATION . COMPONENT program)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  include(CPack)
  return()
endif()

# The manual page and the Debian changelog, compressed as Debian keeps them: with no name or time
# in the gzip header, so that two builds give the same bytes.
find_program(MATRIX_REPORT_GZIP gzip REQUIRED)
set(compressed)
foreach(document doc/matrix-report.1 debian/changelog)
  get_filename_component(name ${document} NAME)
  set(output ${CMAKE_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
    COMMAND ${MATRIX_REPORT_GZIP} -9nc ${PROJECT_SOURCE_DIR}/${document} > ${output}
    DEPENDS ${document} VERBATIM)
  list(APPEND compressed ${output})
endforeach()
add_custom_target(compressed-documents ALL DEPENDS ${compressed})
set(manual_page ${CMAKE_BINARY_DIR}/compressed/matrix-report.1.gz)
set(debian_changelog ${CMAKE_BINARY_DIR}/compressed/changelog.gz)

# `cmake --install` and the .tar.gz.
install(TARGETS matrix-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_FILE_NAME
  ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})

# The .deb alone; its program stripped as Debian strips one, of the compilers' notes too.
install(TARGETS ${MATRIX_REPORT_PACKAGED_PROGRAM} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT debian EXCLUDE_FROM_ALL)
install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/matrix-report\"
  COMMAND_ERROR_IS_FATAL ANY)" COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT debian EXCLUDE_FROM_ALL)
install(FILES README.md debian/copyright ${debian_changelog}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The summary comes first of itself; these are the lines after it, within Debian's 80 columns.
string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Each run fills a 45 x 45 and a 90 x 90 matrix with pseudo-random integers,"
  "walks their secondary diagonals down to the first negative element and"
  "writes the wrapped product of that element's column, then waits for Enter.")

# The package's architecture is the program's, which a cross build makes for another machine.
set(debian_architectures x86_64=amd64 AMD64=amd64 aarch64=arm64 arm64=arm64 i686=i386 i386=i386
  armv7l=armhf riscv64=riscv64 ppc64le=ppc64el s390x=s390x)
foreach(pair IN LISTS debian_architectures)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 processor)
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL processor)
    list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
  endif()
endforeach()
if(CMAKE_CROSSCOMPILING)
  # dpkg-shlibdeps knows only the machine's own libraries.
  set(MATRIX_REPORT_DEBIAN_DEPENDS "libc6 (>= 2.34), libgcc-s1 (>= 3.0), libstdc++6 (>= 12)"
    CACHE STRING "The Debian package's dependencies, where a cross build cannot work them out")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS ${MATRIX_REPORT_DEBIAN_DEPENDS})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
