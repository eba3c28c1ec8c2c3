# A Debian package of what `cmake --install` installs: `cpack -G DEB` in the
# build folder.

set(SIGN_CHECK_MAINTAINER "sign-check developers <sign-check@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_PACKAGE_NAME sign-check)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "say whether a whole number is negative, zero or positive")
set(CPACK_PACKAGE_DESCRIPTION
  "sign-check prints a title and a prompt, reads one signed decimal integer "
  "from standard input and answers with exactly one line saying whether it "
  "is negative, zero or positive. Input that is not a number is answered "
  "as zero, and the exit status is always 0.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SIGN_CHECK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static program needs nothing else installed; a dynamic one gets its
# library dependencies worked out by dpkg-shlibdeps.
get_target_property(_sign_check_static_pie sign-check SIGN_CHECK_STATIC_PIE)
if(NOT _sign_check_static_pie)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

include(CPack)
