# How sign-check is linked (part of SIGN_CHECK_SHIPPING_PROFILE): the choice
# of linker, a static PIE or not, and unused-section garbage collection.
#
#   SIGN_CHECK_LINK  auto            the best of the ones below that the toolchain
#                                    can make (the default)
#                    lld-static-pie  a static PIE linked by lld, the start-up code
#                                    laid out together
#                    static-pie      a static PIE linked by the default linker
#                    normal          the platform's usual link: a PIE on ELF
#
#   sign_check_link(<target> [MODE <mode>])
#
# links <target> so, MODE defaulting to SIGN_CHECK_LINK, and sets the target's
# property SIGN_CHECK_STATIC_PIE when it comes out a static PIE.  A static PIE
# starts without loading or relocating shared libraries and keeps address-space
# randomisation.  It is made only for ELF targets, and only once a test program
# linked the same way has been checked to be one and has run, through the
# emulator when cross-compiling (cmake/elf-static-pie.cmake).  Where no test
# program can run (cross-compiling with no emulator), auto takes normal and
# says why; a static PIE asked for by name is then linked and checked, not run.
# normal, and any mode on a target that is not ELF, runs no static-link probes.

include_guard(GLOBAL)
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

# A position-independent executable, for address-space randomisation: the
# compile half here, the link half (-pie or -static-pie) with each way of
# linking below.  macOS and Windows programs are position-independent anyway.
set(SIGN_CHECK_PIE_COMPILE_FLAGS)
if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
  sign_check_supported_flags(SIGN_CHECK_PIE_COMPILE_FLAGS COMPILE -fPIE)
  sign_check_supported_flags(_sign_check_normal_flags LINK -pie)
  set(_sign_check_normal_kind "a position-independent executable")
elseif(MINGW AND CMAKE_EXE_LINKER_FLAGS MATCHES "(^| )-static( |$)")
  # cmake/toolchains/mingw-w64-x86_64.cmake links everything so.
  set(_sign_check_normal_flags)
  set(_sign_check_normal_kind "a Windows executable with its C and C++ runtime linked in")
else()
  set(_sign_check_normal_flags)
  set(_sign_check_normal_kind "an executable linked the platform's usual way")
endif()

# The functions that a run executes, in the order that lld lays them out;
# bench/startup-order makes the list.  The link probes go without it (it only
# orders what is there), so it is added to the programs alone.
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
if(SIGN_CHECK_STARTUP_ORDER_FITS)
  # lld would warn of each name in the list that the program lacks; the
  # post-build check below warns once instead.
  set(_sign_check_startup_order_flags -Wl,--symbol-ordering-file=${SIGN_CHECK_STARTUP_ORDER}
    -Wl,--no-warn-symbol-ordering)
  set(_sign_check_lld_layout "the start-up code laid out together")
else()
  set(_sign_check_startup_order_flags)
  set(_sign_check_lld_layout
    "without the start-up function order, which is made for x86-64 with glibc and libstdc++")
endif()
# Gives <target>, linked by lld, the start-up order list.
function(_sign_check_use_startup_order target)
  if(NOT _sign_check_startup_order_flags)
    return()
  endif()
  target_link_options(${target} PRIVATE ${_sign_check_startup_order_flags})
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${SIGN_CHECK_STARTUP_ORDER})
  # One warning, with how to make the list anew, when fewer than 90 % of its
  # names are in the program.
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DORDER=${SIGN_CHECK_STARTUP_ORDER}
            -DNM=${CMAKE_NM} -P ${PROJECT_SOURCE_DIR}/cmake/check-startup-order.cmake
    VERBATIM)
endfunction()

set(_sign_check_lld_flags
  -fuse-ld=lld -static-pie
  # Packed relative relocations: far cheaper for the start-up code to apply.
  -Wl,--pack-dyn-relocs=relr
  # Code pages hold code only, as GNU ld does by default.
  -Wl,-z,separate-code)
set(_sign_check_static_pie_flags -static-pie -Wl,-z,pack-relative-relocs)
set(_sign_check_static_pie_unpacked_flags -static-pie)

# Sets <out> to the link flags for a static PIE by <mode>'s linker, or to
# nothing, <why> to the reason when it is nothing, and <probe> to the name of
# the probe that decided.  Probes once each.
function(_sign_check_static_pie_flags mode out why probe)
  set(${out} "" PARENT_SCOPE)
  if(mode STREQUAL "lld-static-pie")
    find_program(SIGN_CHECK_LD_LLD NAMES ld.lld DOC "lld, for the release link")
    if(NOT SIGN_CHECK_LD_LLD)
      set(${why} "ld.lld not found" PARENT_SCOPE)
      return()
    endif()
    set(tried SIGN_CHECK_LLD_STATIC_PIE)
    sign_check_probe_static_pie(${tried} RELR FLAGS ${_sign_check_lld_flags})
    if(${tried})
      set(${out} ${_sign_check_lld_flags} PARENT_SCOPE)
    endif()
  else()
    # The linker and the C library must know packed relocations; the probe
    # looks for them in its program, and its run tells.
    set(tried SIGN_CHECK_PACKED_STATIC_PIE)
    sign_check_probe_static_pie(${tried} RELR FLAGS ${_sign_check_static_pie_flags})
    if(${tried})
      set(${out} ${_sign_check_static_pie_flags} PARENT_SCOPE)
    else()
      set(tried SIGN_CHECK_UNPACKED_STATIC_PIE)
      sign_check_probe_static_pie(${tried} FLAGS ${_sign_check_static_pie_unpacked_flags})
      if(${tried})
        set(${out} ${_sign_check_static_pie_unpacked_flags} PARENT_SCOPE)
      endif()
    endif()
  endif()
  set(${why} "${${tried}_WHY}" PARENT_SCOPE)
  set(${probe} ${tried} PARENT_SCOPE)
endfunction()

# Sets <out> to what configure says of a static PIE linked by <linker> that
# its probe <probe> approved: that it runs only if its test program ran, and
# whether the control-flow protection compiled into the code is marked in the
# binary's property note.
function(_sign_check_static_pie_claim probe linker out)
  if(${probe}_RAN)
    set(note "a static position-independent executable, linked by ${linker}")
  else()
    sign_check_can_run(_ cannot_run)
    string(CONCAT note "linked as SIGN_CHECK_LINK asks, static and position-independent by "
      "${linker}, but not seen to run: ${cannot_run}")
  endif()
  set(wanted)
  if("-fcf-protection=full" IN_LIST SIGN_CHECK_HARDENING_COMPILE_FLAGS)
    set(wanted IBT SHSTK)
  elseif("-mbranch-protection=standard" IN_LIST SIGN_CHECK_HARDENING_COMPILE_FLAGS)
    set(wanted BTI PAC)
  endif()
  set(missing)
  foreach(feature IN LISTS wanted)
    if(NOT feature IN_LIST ${probe}_PROPERTIES)
      list(APPEND missing ${feature})
    endif()
  endforeach()
  if(missing)
    list(JOIN wanted "/" wanted)
    string(APPEND note "; its own code has the ${wanted} instructions, but the binary carries no "
      "${wanted} property note: the system's start-up files and static libraries are not marked")
  endif()
  set(${out} "${note}" PARENT_SCOPE)
endfunction()

function(sign_check_link target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "MODE" "")
  if(NOT arg_MODE)
    set(arg_MODE "${SIGN_CHECK_LINK}")
  endif()
  target_compile_options(${target} PRIVATE ${_sign_check_gc_compile} ${SIGN_CHECK_PIE_COMPILE_FLAGS})
  target_link_options(${target} PRIVATE ${_sign_check_gc_link})

  set(flags)
  set(not_lld "")
  set(elf FALSE)
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    set(elf TRUE)
  endif()
  if(NOT elf AND arg_MODE MATCHES "^(lld-static-pie|static-pie)$")
    message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is ${arg_MODE}, which needs an ELF target")
  endif()
  sign_check_can_run(can_run cannot_run)
  if(elf AND arg_MODE STREQUAL "auto" AND NOT can_run)
    # A static PIE only once one has been seen to run.
    set(not_lld " (no static PIE: ${cannot_run})")
  elseif(elf AND arg_MODE MATCHES "^(auto|lld-static-pie)$")
    _sign_check_static_pie_flags(lld-static-pie flags why probe)
    if(flags)
      _sign_check_static_pie_claim(${probe} "lld, ${_sign_check_lld_layout}" how)
      _sign_check_use_startup_order(${target})
    elseif(arg_MODE STREQUAL "lld-static-pie")
      message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is lld-static-pie, but lld cannot link one here: ${why}")
    else()
      set(not_lld " (lld not used: ${why})")
    endif()
  endif()
  if(NOT flags AND elf AND (arg_MODE STREQUAL "static-pie" OR (arg_MODE STREQUAL "auto" AND can_run)))
    _sign_check_static_pie_flags(static-pie flags why probe)
    if(flags)
      _sign_check_static_pie_claim(${probe} "the default linker${not_lld}" how)
    elseif(arg_MODE STREQUAL "static-pie")
      message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is static-pie, but the default linker cannot link one here: ${why}")
    else()
      set(not_lld "${not_lld} (no static PIE: ${why})")
    endif()
  endif()
  if(NOT flags)
    set(flags ${_sign_check_normal_flags})
    set(how "${_sign_check_normal_kind}${not_lld}")
  endif()
  if(flags MATCHES "-static-pie")
    set_property(TARGET ${target} PROPERTY SIGN_CHECK_STATIC_PIE TRUE)
  endif()
  target_link_options(${target} PRIVATE ${flags})
  message(STATUS "${target}: ${how}")
endfunction()
