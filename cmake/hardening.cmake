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

# Whether an iostream program links as a static PIE, and whether packed
# relative relocations work in one.  The C library applies those itself at
# start-up, and one too old for them would crash, so that is checked by
# running the probe.
set(_sign_check_probe [[
#include <iostream>
int main() { std::cout << ""; return 0; }
]])
set(CMAKE_REQUIRED_FLAGS -fPIE)
set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie)
check_cxx_source_compiles("${_sign_check_probe}" SIGN_CHECK_CAN_LINK_STATIC_PIE)
if(SIGN_CHECK_CAN_LINK_STATIC_PIE AND NOT CMAKE_CROSSCOMPILING)
  set(CMAKE_REQUIRED_LINK_OPTIONS -static-pie -Wl,-z,pack-relative-relocs)
  check_cxx_source_runs("${_sign_check_probe}" SIGN_CHECK_CAN_PACK_RELATIVE_RELOCS)
endif()
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)

function(sign_check_harden target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "STATIC" "")
  target_compile_options(${target} PRIVATE
    ${_sign_check_compile_flags}
    -ffunction-sections -fdata-sections
    # _FORTIFY_SOURCE needs the optimizer; redefined, in case the compiler
    # already sets a level of its own.
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3>)
  target_link_options(${target} PRIVATE ${_sign_check_link_flags})

  if(arg_STATIC AND SIGN_CHECK_CAN_LINK_STATIC_PIE)
    target_link_options(${target} PRIVATE -static-pie)
    if(SIGN_CHECK_CAN_PACK_RELATIVE_RELOCS)
      # Far fewer relocations for the start-up code to apply.
      target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
    endif()
    message(STATUS "${target}: linked as a static position-independent executable")
    return()
  endif()
  if(arg_STATIC)
    message(STATUS "${target}: this toolchain cannot link a static PIE; linking it normally")
  endif()
  if(SIGN_CHECK_LINKS_PIE)
    target_link_options(${target} PRIVATE -pie)
  endif()
endfunction()
