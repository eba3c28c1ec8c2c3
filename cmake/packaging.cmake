# A Debian package of what `cmake --install` installs: `cpack -G DEB` in the
# build folder.  cmake/deb/stage.cmake turns the installed tree into what
# Debian expects (compressed manual page and changelog, a machine-readable
# copyright file, lintian's overrides, an unneeded section stripped); a plain
# `cmake --install` leaves the files as they are, the way Debian's own
# packaging expects them from a project and compresses them itself.

set(SIGN_CHECK_MAINTAINER "sign-check developers <sign-check@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

# The license, for whatever else installs or packages it (a Windows zip, for
# one, carries it at the top of the folder).
set(SIGN_CHECK_LICENSE_FILE "${PROJECT_SOURCE_DIR}/LICENSE")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${SIGN_CHECK_LICENSE_FILE}")

# Debian's machine-readable copyright file, made from LICENSE: its copyright
# line and, indented, the license text below it, an empty line written " .".
file(READ "${SIGN_CHECK_LICENSE_FILE}" _sign_check_license)
string(REGEX MATCH "\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$" _ "${_sign_check_license}")
if(NOT CMAKE_MATCH_2)
  message(FATAL_ERROR "${SIGN_CHECK_LICENSE_FILE}: no \"Copyright (c)\" line followed by the license text")
endif()
set(SIGN_CHECK_COPYRIGHT_HOLDERS "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" SIGN_CHECK_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " SIGN_CHECK_LICENSE_TEXT " ${SIGN_CHECK_LICENSE_TEXT}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/deb/copyright.in" deb/copyright @ONLY)

set(CPACK_PACKAGE_NAME sign-check)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "say whether a whole number is negative, zero or positive")
# Lines of at most 79 columns, as Debian wants them (a space goes before each).
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "sign-check prints a title and a prompt, reads one signed decimal integer"
  "from standard input and answers with exactly one line saying whether it is"
  "negative, zero or positive. Input that is not a number is answered as"
  "zero, and the exit status is always 0.")
set(CPACK_RESOURCE_FILE_LICENSE "${SIGN_CHECK_LICENSE_FILE}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SIGN_CHECK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static program needs nothing else installed; a dynamic one gets its
# library dependencies worked out by dpkg-shlibdeps.
if(NOT SIGN_CHECK_IS_STATIC)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# What cmake/deb/options.cmake and cmake/deb/stage.cmake need at cpack time.
find_program(SIGN_CHECK_GZIP gzip)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/deb/options.cmake")
set(CPACK_SIGN_CHECK_STAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/deb/stage.cmake")
set(CPACK_SIGN_CHECK_GZIP "${SIGN_CHECK_GZIP}")
set(CPACK_SIGN_CHECK_STRIP "${CMAKE_STRIP}")
set(CPACK_SIGN_CHECK_IS_STATIC ${SIGN_CHECK_IS_STATIC})
set(CPACK_SIGN_CHECK_PROGRAM "${CMAKE_INSTALL_BINDIR}/sign-check${CMAKE_EXECUTABLE_SUFFIX}")
set(CPACK_SIGN_CHECK_MANDIR "${CMAKE_INSTALL_MANDIR}")
set(CPACK_SIGN_CHECK_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_SIGN_CHECK_COPYRIGHT "${PROJECT_BINARY_DIR}/deb/copyright")
set(CPACK_SIGN_CHECK_LINTIAN_OVERRIDES "${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides")

include(CPack)
