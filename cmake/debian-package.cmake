# What `make install` and the Debian package of `make package` install: the program, its
# manual page, and in the documentation folder the copyright file and the changelog, as
# Debian lays them out.

# Who answers for the package. The default names no person; a distributor sets their own.
set(ALBUM_DL_MAINTAINER "album-dl developers <album-dl@packages.invalid>" CACHE STRING
    "The package's Maintainer field and the changelog's signature: Name <address>")

# The manual page carries the project's version (so does the README; a test checks it) and
# the release's date, ALBUM_DL_RELEASE_DATE. gzip -n leaves out the name and the time, so
# the same page always compresses to the same bytes.
configure_file(doc/album-dl.1.in ${PROJECT_BINARY_DIR}/album-dl.1 @ONLY)
set(ALBUM_DL_JSON_VERSION ${nlohmann_json_VERSION})
configure_file(doc/debian/copyright.in ${PROJECT_BINARY_DIR}/copyright @ONLY)
add_custom_command(OUTPUT album-dl.1.gz
  COMMAND gzip -9nkf album-dl.1
  DEPENDS ${PROJECT_BINARY_DIR}/album-dl.1
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  VERBATIM)
add_custom_command(OUTPUT changelog.gz
  COMMAND ${PROJECT_SOURCE_DIR}/cmake/news-to-changelog.sh ${PROJECT_SOURCE_DIR}/NEWS
          ${ALBUM_DL_MAINTAINER} changelog
  COMMAND gzip -9nf changelog
  DEPENDS ${PROJECT_SOURCE_DIR}/NEWS ${PROJECT_SOURCE_DIR}/cmake/news-to-changelog.sh
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  VERBATIM)
add_custom_target(installed_docs ALL DEPENDS album-dl.1.gz changelog.gz)

install(FILES ${PROJECT_BINARY_DIR}/album-dl.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# `make package`: the Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME album-dl)
set(CPACK_PACKAGE_VENDOR "the album-dl developers")
set(CPACK_PACKAGE_CONTACT ${ALBUM_DL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "copy every picture post of a user of a picture service into folders")
set(CPACK_PACKAGE_DESCRIPTION [[
album-dl asks for the UID of a user of a picture service, reads the user's
name from the service's profile page and makes a folder of that name. It then
walks the user's listing of picture posts page by page and gives each post a
folder named after its description, with the post's pictures in it.

A second run finishes an interrupted one: pictures already on disk are not
fetched again, and each picture is stored whole or not at all. The service is
reached over https only, with its certificate verified.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR TXZ)
# The Depends field is worked out when the package is made (cmake/cpack-project.cmake.in),
# and the package carries the release's time in place of the time it was made.
configure_file(cmake/cpack-project.cmake.in ${PROJECT_BINARY_DIR}/cpack-project.cmake.in @ONLY)
file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/cpack-project.cmake
     INPUT ${PROJECT_BINARY_DIR}/cpack-project.cmake.in)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-project.cmake)
include(CPack)
