# A Debian package of what `cmake --install` installs: `cpack -G DEB` in the
# build folder (for Windows, `cpack` makes a zip).  cmake/deb/stage.cmake turns the installed tree into what
# Debian expects (compressed manual page and changelog, a machine-readable
# copyright file, lintian's overrides, an unneeded section stripped); a plain
# `cmake --install` leaves the files as they are, the way Debian's own
# packaging expects them from a project and compresses them itself.

set(SIGN_CHECK_MAINTAINER "sign-check developers <sign-check@example.org>"
  CACHE STRING "The Maintainer field of the Debian package")

# The license, for whatever else installs or packages it (a Windows zip, for
# one, carries it at the top of the folder).
set(SIGN_CHECK_LICENSE_FILE "${PROJECT_SOURCE_DIR}/LICENSE")
set(SIGN_CHECK_CHANGELOG_FILE "${PROJECT_SOURCE_DIR}/changelog")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  "${SIGN_CHECK_LICENSE_FILE}" "${SIGN_CHECK_CHANGELOG_FILE}")

# The time stamp of every file in the package, so that two builds of one
# commit give the same package: SOURCE_DATE_EPOCH from the environment if it
# is set, else the time of the last commit, else (outside a git checkout, as
# in a tarball) the date of the newest entry in the changelog.
function(_sign_check_changelog_epoch out)
  # The trailer line of the first entry: " -- Name <mail>  Tue, 22 Dec 2026 00:00:00 +0000"
  file(STRINGS "${SIGN_CHECK_CHANGELOG_FILE}" trailer REGEX "^ -- " LIMIT_COUNT 1)
  set(date_re "([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([+-])([0-9][0-9])([0-9][0-9])$")
  if(NOT trailer MATCHES "${date_re}")
    message(FATAL_ERROR "${SIGN_CHECK_CHANGELOG_FILE}: no date in the first entry's trailer line")
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  list(FIND _sign_check_months ${CMAKE_MATCH_2} month) # 0 for January
  if(month EQUAL -1)
    message(FATAL_ERROR "${SIGN_CHECK_CHANGELOG_FILE}: no month called ${CMAKE_MATCH_2}")
  endif()
  math(EXPR seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  math(EXPR offset "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  # Days since 1970-01-01 in the proleptic Gregorian calendar, counted in
  # years that start on 1 March, so that a leap day ends its year.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 10")
  else()
    math(EXPR month "${month} - 2")
  endif()
  math(EXPR days "${year} * 365 + ${year} / 4 - ${year} / 100 + ${year} / 400
                  + (153 * ${month} + 2) / 5 + ${day} - 1 - 719468")
  math(EXPR epoch "${days} * 86400 + ${seconds} - ${offset}")
  set(${out} ${epoch} PARENT_SCOPE)
endfunction()
set(_sign_check_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SIGN_CHECK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  # Only this project's own checkout counts, not one that it lies inside.
  if(EXISTS "${PROJECT_SOURCE_DIR}/.git")
    find_package(Git QUIET)
  endif()
  if(Git_FOUND)
    execute_process(COMMAND "${GIT_EXECUTABLE}" log -1 --format=%ct
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      RESULT_VARIABLE git_result OUTPUT_VARIABLE SIGN_CHECK_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # Each commit or checkout adds a line to HEAD's log: configure again
    # then, so that the time follows the commit in a build folder kept on.
    execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      OUTPUT_VARIABLE _sign_check_head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(_sign_check_head_log AND EXISTS "${_sign_check_head_log}")
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_sign_check_head_log}")
    endif()
  endif()
  if(NOT Git_FOUND OR git_result OR NOT SIGN_CHECK_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    _sign_check_changelog_epoch(SIGN_CHECK_SOURCE_DATE_EPOCH)
  endif()
endif()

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
  "zero, and the exit status is always 0."
  "."
  "sign-check-verify checks other programs that hold the same dialogue, such"
  "as a class's solutions to the exercise, and says plainly what each gets"
  "wrong, as text, JSON, CSV or JUnit XML.")
set(CPACK_RESOURCE_FILE_LICENSE "${SIGN_CHECK_LICENSE_FILE}")
if(NOT WIN32)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
endif()
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SIGN_CHECK_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A static program needs nothing else installed; sign-check-verify, linked the
# usual way, gets its library dependencies worked out by dpkg-shlibdeps.
get_target_property(_sign_check_static_pie sign-check SIGN_CHECK_STATIC_PIE)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# sign-check-verify contains every run it makes in bubblewrap's sandbox, under
# libseccomp's filter (libseccomp2 comes with the library dependencies).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "bubblewrap")

# What cmake/deb/options.cmake and cmake/deb/stage.cmake need at cpack time.
find_program(SIGN_CHECK_GZIP gzip)
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/deb/options.cmake")
set(CPACK_SIGN_CHECK_SOURCE_DATE_EPOCH "${SIGN_CHECK_SOURCE_DATE_EPOCH}")
set(CPACK_SIGN_CHECK_STAGE_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/deb/stage.cmake")
set(CPACK_SIGN_CHECK_GZIP "${SIGN_CHECK_GZIP}")
set(CPACK_SIGN_CHECK_STRIP "${CMAKE_STRIP}")
set(CPACK_SIGN_CHECK_IS_STATIC ${_sign_check_static_pie})
set(CPACK_SIGN_CHECK_PROGRAMS
  "${CMAKE_INSTALL_BINDIR}/sign-check${CMAKE_EXECUTABLE_SUFFIX}"
  "${CMAKE_INSTALL_BINDIR}/sign-check-verify${CMAKE_EXECUTABLE_SUFFIX}")
if(TARGET sign-check-contain)
  list(APPEND CPACK_SIGN_CHECK_PROGRAMS "${CMAKE_INSTALL_LIBEXECDIR}/sign-check/sign-check-contain")
endif()
set(CPACK_SIGN_CHECK_MANDIR "${CMAKE_INSTALL_MANDIR}")
set(CPACK_SIGN_CHECK_DOCDIR "${CMAKE_INSTALL_DOCDIR}")
set(CPACK_SIGN_CHECK_COPYRIGHT "${PROJECT_BINARY_DIR}/deb/copyright")
set(CPACK_SIGN_CHECK_LINTIAN_OVERRIDES "${CMAKE_CURRENT_LIST_DIR}/deb/lintian-overrides")

# For Windows, `cpack` makes a zip of the folder that the install rules make.
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME windows-${CMAKE_SYSTEM_PROCESSOR})
endif()

include(CPack)
