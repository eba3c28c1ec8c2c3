# How sign-check is linked: the choice of linker, a static PIE or not, and
# unused-section garbage collection.
#
#   SIGN_CHECK_LINK  auto            the best of the ones below that the toolchain
#                                    can make (the default)
#                    lld-static-pie  a static PIE linked by lld, the start-up code
#                                    laid out together
#                    static-pie      a static PIE linked by the default linker
#                    normal          the platform's usual link: -pie on ELF; on
#                                    mingw-w64 the C and C++ runtime linked in
#
#   sign_check_link(<target> [MODE <mode>])
#
# links <target> so, MODE defaulting to SIGN_CHECK_LINK, and sets the target's
# property SIGN_CHECK_STATIC_PIE when it comes out a static PIE.  A static PIE
# starts without loading or relocating shared libraries and keeps address-space
# randomisation.  It is made only for ELF targets, and only once a test program
# linked the same way has been checked to be one (an ET_DYN file with no
# program interpreter) and to run.  auto and normal run no static-link
# probes on other targets, and normal runs none anywhere.

set(SIGN_CHECK_LINK auto CACHE STRING "How to link sign-check: auto, lld-static-pie, static-pie or normal")
set(_sign_check_link_modes auto lld-static-pie static-pie normal)
set_property(CACHE SIGN_CHECK_LINK PROPERTY STRINGS ${_sign_check_link_modes})
if(NOT SIGN_CHECK_LINK IN_LIST _sign_check_link_modes)
  message(FATAL_ERROR "SIGN_CHECK_LINK is '${SIGN_CHECK_LINK}'; it must be one of: ${_sign_check_link_modes}")
endif()

include(check-flags)
include(elf-static-pie)

# Unused-section garbage collection, which takes back much of what full RELRO
# costs at start-up.
if(MSVC)
  # link.exe drops unreferenced functions by itself (/OPT:REF) in builds
  # without /DEBUG, and /O2 compiles each function as a section of its own
  # (/Gy); in Debug builds it links incrementally instead.
  set(_sign_check_gc_compile)
  set(_sign_check_gc_link)
elseif(CMAKE_EXECUTABLE_FORMAT STREQUAL "MACHO")
  set(_sign_check_gc_compile)
  sign_check_supported_flags(_sign_check_gc_link LINK -Wl,-dead_strip)
else()
  sign_check_supported_flags(_sign_check_gc_compile COMPILE -ffunction-sections -fdata-sections)
  sign_check_supported_flags(_sign_check_gc_link LINK -Wl,--gc-sections)
endif()

# The functions that a run executes, in the order that lld lays them out;
# bench/startup-order makes the list.
set(SIGN_CHECK_STARTUP_ORDER "${PROJECT_SOURCE_DIR}/bench/startup-order.txt")

# The list is used only where it was made: x86-64 (64-bit pointers), the GNU C
# library and libstdc++.  It names their functions, glibc's x86-64 string
# functions among them, so that elsewhere many would be missing.
check_cxx_source_compiles([[
#include <cstdio>
#if !defined(__x86_64__) || defined(__ILP32__) || !defined(__GLIBC__) || !defined(__GLIBCXX__)
#error the start-up order list is made for x86-64 with glibc and libstdc++
#endif
int main() { return 0; }]]
  SIGN_CHECK_STARTUP_ORDER_FITS)
set(_sign_check_lld_flags
  -fuse-ld=lld -static-pie
  # Packed relative relocations: far cheaper for the start-up code to apply.
  -Wl,--pack-dyn-relocs=relr
  # Code pages hold code only, as GNU ld does by default.
  -Wl,-z,separate-code)
if(SIGN_CHECK_STARTUP_ORDER_FITS)
  # lld would warn of each name in the list that the program lacks; the
  # post-build check below warns once instead.
  list(APPEND _sign_check_lld_flags -Wl,--symbol-ordering-file=${SIGN_CHECK_STARTUP_ORDER}
    -Wl,--no-warn-symbol-ordering)
  set(_sign_check_lld_layout "the start-up code laid out together")
else()
  set(_sign_check_lld_layout
    "without the start-up function order, which is made for x86-64 with glibc and libstdc++")
endif()
set(_sign_check_static_pie_flags -static-pie -Wl,-z,pack-relative-relocs)
set(_sign_check_static_pie_unpacked_flags -static-pie)

# Sets <out> to the link flags for a static PIE by <mode>'s linker, or to
# nothing, and <why> to the reason when it is nothing.  Probes once each.
function(_sign_check_static_pie_flags mode out why)
  set(${out} "" PARENT_SCOPE)
  if(NOT CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    set(${why} "not an ELF target" PARENT_SCOPE)
    return()
  endif()
  if(mode STREQUAL "lld-static-pie")
    find_program(SIGN_CHECK_LD_LLD NAMES ld.lld DOC "lld, for the release link")
    if(NOT SIGN_CHECK_LD_LLD)
      set(${why} "ld.lld not found" PARENT_SCOPE)
      return()
    endif()
    sign_check_probe_static_pie(SIGN_CHECK_LLD_STATIC_PIE ${_sign_check_lld_flags})
    if(SIGN_CHECK_LLD_STATIC_PIE)
      set(${out} ${_sign_check_lld_flags} PARENT_SCOPE)
    endif()
    set(${why} "${SIGN_CHECK_LLD_STATIC_PIE_WHY}" PARENT_SCOPE)
    return()
  endif()
  # The C library must know packed relocations; the probe's run tells.
  sign_check_probe_static_pie(SIGN_CHECK_PACKED_STATIC_PIE ${_sign_check_static_pie_flags})
  if(SIGN_CHECK_PACKED_STATIC_PIE)
    set(${out} ${_sign_check_static_pie_flags} PARENT_SCOPE)
    return()
  endif()
  sign_check_probe_static_pie(SIGN_CHECK_UNPACKED_STATIC_PIE ${_sign_check_static_pie_unpacked_flags})
  if(SIGN_CHECK_UNPACKED_STATIC_PIE)
    set(${out} ${_sign_check_static_pie_unpacked_flags} PARENT_SCOPE)
  endif()
  set(${why} "${SIGN_CHECK_UNPACKED_STATIC_PIE_WHY}" PARENT_SCOPE)
endfunction()

# The platform's usual link, and what configure says of it.
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  sign_check_supported_flags(_sign_check_normal_flags LINK -pie)
  set(_sign_check_normal_kind "a position-independent executable")
elseif(MINGW)
  # The C and C++ runtime linked in, so that the .exe needs only Windows'
  # own DLLs.
  sign_check_supported_flags(_sign_check_normal_flags LINK -static)
  set(_sign_check_normal_kind "a Windows executable with its C and C++ runtime linked in")
else()
  set(_sign_check_normal_flags)
  set(_sign_check_normal_kind "an executable linked the platform's usual way")
endif()

function(sign_check_link target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MODE" "")
  if(NOT arg_MODE)
    set(arg_MODE "${SIGN_CHECK_LINK}")
  endif()
  target_compile_options(${target} PRIVATE ${_sign_check_gc_compile})
  target_link_options(${target} PRIVATE ${_sign_check_gc_link})

  set(flags)
  set(not_lld "")
  if(arg_MODE MATCHES "^(auto|lld-static-pie)$" AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    _sign_check_static_pie_flags(lld-static-pie flags why)
    if(flags)
      set(how "a static position-independent executable, linked by lld, ${_sign_check_lld_layout}")
      if(SIGN_CHECK_STARTUP_ORDER_FITS)
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SIGN_CHECK_STARTUP_ORDER})
        # One warning, with how to make the list anew, when fewer than 90 %
        # of its names are in the program.
        add_custom_command(TARGET ${target} POST_BUILD
          COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DORDER=${SIGN_CHECK_STARTUP_ORDER}
                  -DNM=${CMAKE_NM} -P ${PROJECT_SOURCE_DIR}/cmake/check-startup-order.cmake
          VERBATIM)
      endif()
    elseif(arg_MODE STREQUAL "lld-static-pie")
      message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is lld-static-pie, but lld cannot link one here: ${why}")
    else()
      set(not_lld " (lld not used: ${why})")
    endif()
  endif()
  if(NOT flags AND arg_MODE MATCHES "^(auto|static-pie)$" AND CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    _sign_check_static_pie_flags(static-pie flags why)
    if(flags)
      set(how "a static position-independent executable, linked by the default linker${not_lld}")
    elseif(arg_MODE STREQUAL "static-pie")
      message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is static-pie, but the default linker cannot link one here: ${why}")
    else()
      set(not_lld "${not_lld} (no static PIE: ${why})")
    endif()
  endif()
  if(NOT flags AND arg_MODE MATCHES "^(lld-static-pie|static-pie)$")
    message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is ${arg_MODE}, which needs an ELF target")
  endif()
  if(NOT flags)
    set(flags ${_sign_check_normal_flags})
    set(how "${_sign_check_normal_kind}${not_lld}")
  endif()
  target_link_options(${target} PRIVATE ${flags})
  if(how MATCHES "^a static")
    set_property(TARGET ${target} PROPERTY SIGN_CHECK_STATIC_PIE TRUE)
  endif()
  message(STATUS "${target}: ${how}")
endfunction()
