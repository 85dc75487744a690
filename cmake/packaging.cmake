# The packages that cpack makes in the build folder: on Linux a Debian package and a .tar.gz, for
# Windows a .zip. The program is static, so no package depends on anything.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "matrix-report maintainers")
set(CPACK_PACKAGE_CONTACT
  "matrix-report maintainers <maintainers@users.noreply.c-seed-6522c485.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-windows-x86_64)
else()
  set(CPACK_GENERATOR DEB TGZ)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The summary comes first of itself; these are the lines after it.
  string(JOIN "\n" CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Each run fills a 45 x 45 and a 90 x 90 matrix with pseudo-random integers, walks their"
    "secondary diagonals down to the first negative element and writes the wrapped product of"
    "that element's column, then waits for Enter.")
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
endif()

include(CPack)
