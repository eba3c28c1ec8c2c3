# Whether a way of linking makes a static PIE that runs.
#
#   sign_check_probe_static_pie(<var> [RELR] FLAGS <link flag>...)
#
# links a small iostream program with the hardening flags, -fPIE and the given
# link flags, and caches in <var> whether the result is a static position-
# independent executable (cmake/elf-check.cmake: ELF type ET_DYN, no program
# interpreter; with RELR, packed relative relocations too) that runs and
# prints what it should.  It runs through CMAKE_CROSSCOMPILING_EMULATOR when
# one is set.  A linker warning fails it: a linker that warns goes on, and
# the warning may be all it says of a flag that it ignores.
#
# <var>_WHY says what went wrong, <var>_RAN whether the program was run (it
# cannot be when cross-compiling with no emulator) and <var>_PROPERTIES the
# features in its GNU property note.  A failed probe prints the first error
# line of its log and the log's path.

include_guard(GLOBAL)
include(elf-check)

# Whether a program built here can be run here, and if not, why.
function(sign_check_can_run out why)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(${out} FALSE PARENT_SCOPE)
    set(${why} "cross-compiling with no CMAKE_CROSSCOMPILING_EMULATOR to run a test program" PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
    set(${why} "" PARENT_SCOPE)
  endif()
endfunction()

function(sign_check_probe_static_pie var)
  if(DEFINED ${var})
    return()
  endif()
  cmake_parse_arguments(PARSE_ARGV 1 arg "RELR" "" "FLAGS")
  set(dir "${PROJECT_BINARY_DIR}/CMakeFiles/sign-check-probes/${var}")
  file(WRITE "${dir}/probe.cpp" [[
#include <iostream>
int main()
{
    std::cout << "static PIE\n";
    return 0;
}
]])
  # The flags for every configuration; those for some (generator
  # expressions) do not change how a program links.
  set(compile ${SIGN_CHECK_HARDENING_COMPILE_FLAGS} ${SIGN_CHECK_PIE_COMPILE_FLAGS})
  list(TRANSFORM SIGN_CHECK_HARDENING_DEFINITIONS PREPEND -D OUTPUT_VARIABLE defines)
  set(link ${SIGN_CHECK_HARDENING_LINK_FLAGS} ${arg_FLAGS})
  list(FILTER compile EXCLUDE REGEX "^\\$<")
  list(FILTER link EXCLUDE REGEX "^\\$<")
  list(JOIN arg_FLAGS " " shown)
  message(CHECK_START "Linking a static PIE with ${shown}")
  try_compile(linked "${dir}/build" "${dir}/probe.cpp"
    COMPILE_DEFINITIONS ${compile} ${defines}
    LINK_OPTIONS ${link}
    CXX_STANDARD 17
    OUTPUT_VARIABLE log
    COPY_FILE "${dir}/probe"
    COPY_FILE_ERROR copy_error)
  file(WRITE "${dir}/build.log" "${log}")
  set(why "")
  set(ran FALSE)
  set(properties "")
  if(NOT linked OR copy_error)
    set(why "a test program linked that way did not link")
  elseif(log MATCHES "[Ww]arning:")
    set(why "the link gave a warning")
  else()
    set(checks pie static)
    if(arg_RELR)
      list(APPEND checks relr)
    endif()
    find_program(SIGN_CHECK_READELF NAMES ${CMAKE_READELF} readelf DOC "readelf, to check the link probes' programs")
    if(NOT SIGN_CHECK_READELF)
      set(why "no readelf to check the test program with")
    else()
      sign_check_elf_check("${dir}/probe" "${SIGN_CHECK_READELF}" problems properties ${checks})
      if(problems)
        set(why "the test program fails a check: ${problems}")
      endif()
    endif()
  endif()
  sign_check_can_run(can_run cannot_run)
  if(NOT why AND can_run)
    execute_process(COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} "${dir}/probe" TIMEOUT 60
      RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
    file(APPEND "${dir}/build.log" "\nRun: exit status ${status}\n${out}${err}")
    if(NOT status STREQUAL "0")
      if(status MATCHES "^[0-9]+$")
        set(status "exit status ${status}")
      endif()
      set(why "a test program linked that way did not run (${status})")
    elseif(NOT out STREQUAL "static PIE\n")
      set(why "a test program linked that way did not print what it should")
    else()
      set(ran TRUE)
    endif()
  endif()
  if(why)
    # The first line that says what went wrong, and where the rest is.
    set(first "")
    if(NOT why MATCHES "did not (run|print)")
      string(REGEX MATCH "[^\n]*([Ee]rror|[Ww]arning:|cannot|undefined)[^\n]*" first "${log}")
      string(STRIP "${first}" first)
    endif()
    if(first)
      message(CHECK_FAIL "no: ${why}: ${first} (see ${dir}/build.log)")
    else()
      message(CHECK_FAIL "no: ${why} (see ${dir}/build.log)")
    endif()
  elseif(ran)
    message(CHECK_PASS "yes, and it runs")
  else()
    message(CHECK_PASS "yes, but not run: ${cannot_run}")
  endif()
  if(why)
    set(${var} FALSE CACHE INTERNAL "")
  else()
    set(${var} TRUE CACHE INTERNAL "")
  endif()
  set(${var}_WHY "${why}" CACHE INTERNAL "")
  set(${var}_RAN ${ran} CACHE INTERNAL "")
  set(${var}_PROPERTIES "${properties}" CACHE INTERNAL "")
endfunction()
