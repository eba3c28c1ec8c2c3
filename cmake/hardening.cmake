# Hardening for the programs we ship, kept to what the toolchain supports:
# each flag is checked first, and one that is not understood is left out.
#
#   sign_check_harden(<target> [STATIC <bool>])
#
# builds <target> as a position-independent executable with the hardening
# below; with STATIC true it is linked as a static PIE where the toolchain can
# make one (it keeps address-space randomisation), and normally elsewhere.

include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckCXXSourceRuns)
include(CheckLinkerFlag)

set(_sign_check_compile_flags)
foreach(flag -fPIE -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "SIGN_CHECK_HAS${flag}" var)
  check_cxx_compiler_flag(${flag} ${var})
  if(${var})
    list(APPEND _sign_check_compile_flags ${flag})
  endif()
endforeach()

# Full RELRO and a non-executable stack.  Unused-section garbage collection
# takes back much of what full RELRO costs at start-up.
set(_sign_check_link_flags)
foreach(flag -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,--gc-sections)
  string(MAKE_C_IDENTIFIER "SIGN_CHECK_LINKS${flag}" var)
  check_linker_flag(CXX ${flag} ${var})
  if(${var})
    list(APPEND _sign_check_link_flags ${flag})
  endif()
endforeach()
check_linker_flag(CXX -pie SIGN_CHECK_LINKS_PIE)

# How to link a static PIE, if the toolchain can: an iostream program is
# linked with each candidate and run.  Packed relative relocations are far
# cheaper for the start-up code to apply, but a C library too old for them
# crashes, hence the run.
#
# lld comes first: it lays out the functions that a run executes side by side
# (--symbol-ordering-file, the list from bench/startup-order), so a run maps
# about half the pages of the program that it otherwise would, and starts
# faster.  By default lld lets code share its first and last pages with other
# data; -z separate-code keeps code pages holding code only, as GNU ld does.
set(SIGN_CHECK_STARTUP_ORDER "${CMAKE_CURRENT_LIST_DIR}/startup-order.txt")
set(_sign_check_probe [[
#include <iostream>
int main() { std::cout << ""; return 0; }
]])
set(_sign_check_static_link_flags)
set(CMAKE_REQUIRED_FLAGS -fPIE)
# Sets _sign_check_static_link_flags to the given flags, and
# _sign_check_static_linker to the linker's name, if a probe linked with them
# (and the hardening flags) runs.
macro(_sign_check_try_static result linker)
  if(NOT _sign_check_static_link_flags AND NOT CMAKE_CROSSCOMPILING)
    set(CMAKE_REQUIRED_LINK_OPTIONS ${_sign_check_link_flags} ${ARGN})
    check_cxx_source_runs("${_sign_check_probe}" ${result})
    if(${result})
      set(_sign_check_static_link_flags ${ARGN})
      set(_sign_check_static_linker "${linker}")
    endif()
  endif()
endmacro()
_sign_check_try_static(SIGN_CHECK_CAN_LINK_STATIC_PIE_WITH_LLD
  "lld, the start-up code laid out together"
  -fuse-ld=lld -static-pie -Wl,--pack-dyn-relocs=relr -Wl,-z,separate-code
  -Wl,--symbol-ordering-file=${SIGN_CHECK_STARTUP_ORDER} -Wl,--no-warn-symbol-ordering)
_sign_check_try_static(SIGN_CHECK_CAN_LINK_PACKED_STATIC_PIE
  "the default linker"
  -static-pie -Wl,-z,pack-relative-relocs)
_sign_check_try_static(SIGN_CHECK_CAN_RUN_STATIC_PIE
  "the default linker, relocations unpacked"
  -static-pie)
if(NOT _sign_check_static_link_flags AND CMAKE_CROSSCOMPILING)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
  check_cxx_source_compiles("${_sign_check_probe}" SIGN_CHECK_CAN_LINK_STATIC_PIE)
  if(SIGN_CHECK_CAN_LINK_STATIC_PIE)
    set(_sign_check_static_link_flags -static-pie)
    set(_sign_check_static_linker "the default linker, relocations unpacked")
  endif()
endif()
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
# For the packaging: whether sign-check comes out static.
if(SIGN_CHECK_STATIC AND _sign_check_static_link_flags)
  set(SIGN_CHECK_IS_STATIC TRUE)
else()
  set(SIGN_CHECK_IS_STATIC FALSE)
endif()

function(sign_check_harden target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "STATIC" "")
  target_compile_options(${target} PRIVATE
    ${_sign_check_compile_flags}
    -ffunction-sections -fdata-sections
    # _FORTIFY_SOURCE needs the optimizer; redefined, in case the compiler
    # already sets a level of its own.
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3>)
  target_link_options(${target} PRIVATE ${_sign_check_link_flags})

  if(arg_STATIC AND _sign_check_static_link_flags)
    target_link_options(${target} PRIVATE ${_sign_check_static_link_flags})
    if(SIGN_CHECK_CAN_LINK_STATIC_PIE_WITH_LLD)
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SIGN_CHECK_STARTUP_ORDER})
    endif()
    message(STATUS "${target}: a static position-independent executable, linked by ${_sign_check_static_linker}")
    return()
  endif()
  if(arg_STATIC)
    message(STATUS "${target}: this toolchain cannot link a static PIE; linking it normally")
  endif()
  if(SIGN_CHECK_LINKS_PIE)
    target_link_options(${target} PRIVATE -pie)
  endif()
endfunction()
