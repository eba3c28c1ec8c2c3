# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE), with
# CPACK_GENERATOR set to the one at work.

# CPack dates the files in its archives, and the archives' own members, with
# SOURCE_DATE_EPOCH when it is set, so that two builds of one commit give the
# same package.  One set in cpack's environment comes first.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_SIGN_CHECK_SOURCE_DATE_EPOCH}")
endif()

if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CPACK_SIGN_CHECK_STAGE_SCRIPT}")
endif()
