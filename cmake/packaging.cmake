# What the program installs, and the portable package that cpack makes of it in the build folder:
# on Linux a .tar.gz, for Windows a .zip. CPack takes the time its files carry (the last commit's)
# from cmake/package_config.cmake. Debian's package is made from the sources by debian/, and an
# RPM package by the RPM build recipe at the root, as distributions make theirs.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the matrix-report authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/NEWS.md)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/package_config.cmake)
# Folders as a distribution's tools make them, whatever the umask of whoever builds or installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})
configure_file(${PROJECT_SOURCE_DIR}/cmake/package_config.cmake
  ${CMAKE_BINARY_DIR}/package_config.cmake @ONLY)

if(WIN32)
  # A Windows program ships as a folder: the program, its release notes and its licence side by
  # side.
  install(TARGETS matrix-report RUNTIME DESTINATION . COMPONENT program)
  install(FILES NEWS.md LICENSE DESTINATION . COMPONENT program)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
  include(CPack)
  return()
endif()

# The manual page, compressed as distributions keep it: with no name or time in the gzip header,
# so that two builds give the same bytes.
find_program(MATRIX_REPORT_GZIP gzip REQUIRED)
set(manual_page ${CMAKE_BINARY_DIR}/compressed/matrix-report.1.gz)
add_custom_command(OUTPUT ${manual_page}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/compressed
  COMMAND ${MATRIX_REPORT_GZIP} -9nc ${PROJECT_SOURCE_DIR}/doc/matrix-report.1 > ${manual_page}
  DEPENDS doc/matrix-report.1 VERBATIM)
add_custom_target(compressed-documents ALL DEPENDS ${manual_page})

# `cmake --install` and the .tar.gz.
install(TARGETS matrix-report RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
install(FILES ${manual_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
# The user's documentation beside the manual page: the release notes and the licence (the README
# is the developers').
install(FILES NEWS.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_FILE_NAME
  ${PROJECT_NAME}-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
include(CPack)
