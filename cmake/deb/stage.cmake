# Run by cpack for the Debian package (CPACK_PRE_BUILD_SCRIPTS), on the tree
# that the install rules put in the staging folder, before it is packed:
# makes of it what Debian expects of a package.

set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(docdir "${root}/${CPACK_SIGN_CHECK_DOCDIR}")
set(file_mode OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(directory_mode OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(NOT CPACK_SIGN_CHECK_GZIP)
  message(FATAL_ERROR "The Debian package needs gzip, which was not found at configure time")
endif()
# Compressed the way Debian's tools do it: the most, and with neither the
# file's name nor its time in the header, which would tell builds apart.
function(compress file)
  execute_process(COMMAND "${CPACK_SIGN_CHECK_GZIP}" -9n "${file}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# CPACK_STRIP_FILES leaves the compilers' and the linker's names and versions
# (.comment) and the C library's link-time warnings (.gnu.warning.*); the
# program needs neither.  Left in: the build ID and the ABI and probe notes,
# which debuggers and tracers use.
if(CPACK_SIGN_CHECK_STRIP)
  foreach(program IN LISTS CPACK_SIGN_CHECK_PROGRAMS)
    execute_process(COMMAND "${CPACK_SIGN_CHECK_STRIP}" --remove-section=.comment
      "--remove-section=.gnu.warning.*" "${root}/${program}"
      COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()

file(GLOB manual_pages "${root}/${CPACK_SIGN_CHECK_MANDIR}/man*/*")
foreach(page IN LISTS manual_pages)
  compress("${page}")
endforeach()

# A native package's changelog is changelog.gz; the license goes in
# copyright, in Debian's machine-readable form.
compress("${docdir}/changelog")
file(REMOVE "${docdir}/LICENSE")
file(COPY_FILE "${CPACK_SIGN_CHECK_COPYRIGHT}" "${docdir}/copyright")
file(CHMOD "${docdir}/copyright" PERMISSIONS ${file_mode})

# The overrides speak of a static program; a dynamic one needs none.
if(CPACK_SIGN_CHECK_IS_STATIC)
  set(overrides "${root}/share/lintian/overrides")
  file(MAKE_DIRECTORY "${overrides}")
  file(COPY_FILE "${CPACK_SIGN_CHECK_LINTIAN_OVERRIDES}" "${overrides}/${CPACK_PACKAGE_NAME}")
  file(CHMOD "${overrides}/${CPACK_PACKAGE_NAME}" PERMISSIONS ${file_mode})
endif()

# The install rules make directories as the umask of the build has it;
# Debian's are rwxr-xr-x.
file(GLOB_RECURSE directories LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path IN LISTS directories)
  if(IS_DIRECTORY "${path}")
    file(CHMOD "${path}" PERMISSIONS ${directory_mode})
  endif()
endforeach()
