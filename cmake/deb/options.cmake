# Read by cpack once for each generator (CPACK_PROJECT_CONFIG_FILE), with
# CPACK_GENERATOR set to the one at work.

if(CPACK_GENERATOR STREQUAL "DEB")
  list(APPEND CPACK_PRE_BUILD_SCRIPTS "${CPACK_SIGN_CHECK_STAGE_SCRIPT}")
endif()
