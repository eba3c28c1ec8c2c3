# Which of a list of flags the toolchain takes.
#
#   sign_check_supported_flags(<var> COMPILE|LINK|BOTH <flag>...)
#
# sets <var> to the flags that a small program compiles and links with, given
# to the compiler (COMPILE), to the link (LINK) or to both (BOTH: a flag that
# needs run-time support, such as the stack protector on mingw-w64).  A flag
# counts as not taken when the toolchain only warns that it ignores it: a
# toolchain that warns goes on building, so the warning is the only sign that
# the flag does nothing.  Each result is cached, as check_*() results are.
# Where CMAKE_TRY_COMPILE_TARGET_TYPE is STATIC_LIBRARY nothing is linked, so
# link flags are taken as given, and configure says so.

include_guard(GLOBAL)
include(CheckCXXSourceCompiles)
include(CMakePushCheckState)

# What the toolchains here print for an option that they do not take, or take
# and ignore.
set(SIGN_CHECK_FLAG_FAIL_PATTERNS
  FAIL_REGEX "unrecognized .*option"                 # GCC
  FAIL_REGEX "is valid for [^ ]+ but not for C[+][+]" # GCC: a C-only option
  FAIL_REGEX "not supported for this target"         # GCC
  FAIL_REGEX "[Uu]nknown (argument|option|warning option)" # Clang, clang-cl, lld
  FAIL_REGEX "argument unused during compilation"    # Clang: does nothing on the target
  FAIL_REGEX "is not supported on"                   # Clang, by target
  FAIL_REGEX "unsupported option"                    # Clang
  FAIL_REGEX "ld[^ ]*: warning: [^ ]+ [^ ]+ ignored" # GNU ld: "-z <option> ignored"
  FAIL_REGEX "D9002"                                 # cl.exe: unknown option ignored
  FAIL_REGEX "warning LNK4044"                       # link.exe: unrecognised option
)

function(sign_check_supported_flags out kind)
  if(NOT kind MATCHES "^(COMPILE|LINK|BOTH)$")
    message(FATAL_ERROR "sign_check_supported_flags: COMPILE, LINK or BOTH, not '${kind}'")
  endif()
  # A local array, so that the stack protector has something to guard and its
  # run-time support has to link.
  set(probe [[
int main(int argc, char** argv)
{
    char copy[32] = {};
    for (int i = 0; i < 31 && argv[0][i] != 0; ++i) {
        copy[i] = argv[0][i];
    }
    return copy[0] == 0 ? argc : 0;
}
]])
  # A toolchain whose checks make static libraries (one for a target with no
  # C library to link here) cannot link the probe: its link flags are taken
  # unchecked, and BOTH checks the compile.
  if(CMAKE_TRY_COMPILE_TARGET_TYPE STREQUAL "STATIC_LIBRARY" AND kind MATCHES "LINK|BOTH")
    if(kind STREQUAL "LINK")
      message(STATUS "Not checked, as this toolchain's checks link nothing: ${ARGN}")
      set(${out} "${ARGN}" PARENT_SCOPE)
      return()
    endif()
    set(kind COMPILE)
  endif()
  set(kept)
  foreach(flag IN LISTS ARGN)
    string(MAKE_C_IDENTIFIER "SIGN_CHECK_${kind}_TAKES${flag}" var)
    cmake_push_check_state(RESET)
    if(kind MATCHES "COMPILE|BOTH")
      set(CMAKE_REQUIRED_FLAGS "${flag}")
    endif()
    if(kind MATCHES "LINK|BOTH")
      set(CMAKE_REQUIRED_LINK_OPTIONS "${flag}")
    endif()
    check_cxx_source_compiles("${probe}" ${var} ${SIGN_CHECK_FLAG_FAIL_PATTERNS})
    cmake_pop_check_state()
    if(${var})
      list(APPEND kept "${flag}")
    endif()
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()
