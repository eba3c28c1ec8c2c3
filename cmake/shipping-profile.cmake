# The shipping profile (SIGN_CHECK_SHIPPING_PROFILE, on in the release,
# release-check, bench and mingw presets): every flag that the programs we
# ship get, and nothing else does.
#
#   sign_check_harden(<target>)
#
# gives <target> the hardening flags, after the OpenSSF "Compiler Options
# Hardening Guide for C and C++", for each kind of toolchain;
#
#   sign_check_link(<target>)
#
# unused-section garbage collection, position independence, and the link that
# SIGN_CHECK_LINK asks for:
#
#   SIGN_CHECK_LINK  auto            the first of the two below that the toolchain
#                                    can make, else normal (the default)
#                    lld-static-pie  a static PIE linked by lld
#                    static-pie      a static PIE linked by the default linker
#                    normal          the platform's usual link: a PIE on ELF
#
# Each flag is checked first (cmake/check-flags.cmake) and one that the
# toolchain does not take is left out; configure prints the hardening flags
# used ("-- Hardening: ...") and how each target is linked.  A static PIE
# starts without loading or relocating shared libraries and keeps
# address-space randomisation.  It is made only for ELF targets, and only once
# a test program linked the same way has been checked to be one and has run,
# through the emulator when cross-compiling (cmake/elf-static-pie.cmake).
# Where no test program can run (cross-compiling with no emulator), auto takes
# normal and says why; a static PIE asked for by name is then linked and
# checked, not run.  normal, and any mode on a target that is not ELF, runs no
# static-link probes.  A target that comes out a static PIE has the property
# SIGN_CHECK_STATIC_PIE.
#
# SIGN_CHECK_HARDENING_COMPILE_FLAGS, SIGN_CHECK_HARDENING_LINK_FLAGS and
# SIGN_CHECK_HARDENING_DEFINITIONS hold the hardening flags; those for some
# configurations only are generator expressions, which the link probes leave
# out.

include_guard(GLOBAL)
include(check-flags)

# Sets <compile>, <link> and <defines> to the flags and definitions, and
# <note> to what configure says of those that not every build gets.
function(_sign_check_hardening compile link defines note)
  set(c)
  set(l)
  set(d)
  set(n)
  if(MSVC)
    # cl.exe, and clang-cl, which takes the same options.  /GS: stack buffer
    # overrun checks (on by default; said so that it stays on).  /sdl: more
    # of them, and some warnings made errors.
    sign_check_supported_flags(gs COMPILE /GS /sdl)
    list(APPEND c ${gs})
    # Control Flow Guard checks every indirect call against the valid
    # targets, compiled in and marked by the linker.  Only where the link is
    # not incremental (Debug and RelWithDebInfo link incrementally, and
    # link.exe would drop that with warning LNK4075).
    sign_check_supported_flags(guard BOTH /guard:cf)
    if(guard)
      list(APPEND c "$<$<CONFIG:Release,MinSizeRel>:${guard}>")
      list(APPEND l "$<$<CONFIG:Release,MinSizeRel>:${guard}>")
      string(APPEND n "; ${guard} in Release and MinSizeRel builds")
    endif()
    # Address-space randomisation, with 64-bit entropy; data execution
    # prevention; compatible with Intel CET's shadow stack (x64 only).
    sign_check_supported_flags(aslr LINK /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT /CETCOMPAT)
    list(APPEND l ${aslr})
  else()
    # GCC and Clang on every target.  The stack protector needs run-time
    # support at the link too (libssp on mingw-w64), hence BOTH.
    sign_check_supported_flags(ssp BOTH -fstack-protector-strong)
    list(APPEND c ${ssp})
    list(APPEND l ${ssp})
    # Stack clash protection probes each page of a large stack frame.  Intel
    # CET (x86) and branch protection (AArch64: PAC return addresses, BTI
    # landing pads) mark the code's indirect branch targets and return
    # addresses.  Arrays at the end of a structure bound as written.  Each
    # means nothing on some targets or compiler versions, where the check
    # leaves it out.
    sign_check_supported_flags(other COMPILE -fstack-clash-protection -fcf-protection=full
      -mbranch-protection=standard -fstrict-flex-arrays=3)
    list(APPEND c ${other})
    # Bounds and precondition checks in the C++ library's inline code:
    # libstdc++'s, and libc++'s, whose name for them depends on its version.
    list(APPEND d _GLIBCXX_ASSERTIONS)
    include(CheckCXXSourceCompiles)
    check_cxx_source_compiles([[
#include <cstddef>
#if !defined(_LIBCPP_VERSION) || _LIBCPP_VERSION < 180000
#error not libc++ 18 or newer
#endif
int main() { return 0; }]] SIGN_CHECK_LIBCXX_HARDENING_MODE)
    if(SIGN_CHECK_LIBCXX_HARDENING_MODE)
      list(APPEND d _LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST)
    else()
      cmake_push_check_state(RESET)
      set(CMAKE_REQUIRED_DEFINITIONS -D_LIBCPP_ENABLE_ASSERTIONS=1)
      check_cxx_source_compiles([[
#include <vector>
#ifndef _LIBCPP_VERSION
#error not libc++
#endif
int main(int argc, char**) { std::vector<int> v(2); return v[static_cast<std::size_t>(argc)]; }]]
        SIGN_CHECK_LIBCXX_ASSERTIONS)
      cmake_pop_check_state()
      if(SIGN_CHECK_LIBCXX_ASSERTIONS)
        list(APPEND d _LIBCPP_ENABLE_ASSERTIONS=1)
      endif()
    endif()
    if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
      # Full RELRO: relocations applied at start-up, then made read-only.  A
      # stack that can hold no code.  A program that no one can dlopen().
      sign_check_supported_flags(elf LINK
        -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack -Wl,-z,nodlopen)
      list(APPEND l ${elf})
    elseif(WIN32)
      # mingw-w64: the PE flags for address-space randomisation with 64-bit
      # entropy and data execution prevention (recent binutils set them by
      # default; said here so that an older one does too).
      sign_check_supported_flags(pe LINK -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
      list(APPEND l ${pe})
    endif()
    # macOS: ld64 makes programs position-independent with a non-executable
    # stack by default, and takes no -z options.
    #
    # _FORTIFY_SOURCE: the C library's checked string and memory functions.
    # It needs the optimiser, so not in Debug builds; and not with the
    # sanitizers, which check the same calls their own way.  Level 3, except
    # on Apple, whose headers take every level above 1 as 2.
    set(level 3)
    if(APPLE)
      set(level 2)
    endif()
    if(NOT SIGN_CHECK_SANITIZERS)
      # Undefined first, in case the compiler sets a level of its own.
      list(APPEND c "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
        "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=${level}>")
    endif()
    _sign_check_fortify_note(${level} fortify)
    string(APPEND n "${fortify}")
  endif()
  set(${compile} "${c}" PARENT_SCOPE)
  set(${link} "${l}" PARENT_SCOPE)
  set(${defines} "${d}" PARENT_SCOPE)
  set(${note} "${n}" PARENT_SCOPE)
endfunction()

# Sets <note> to what configure says of _FORTIFY_SOURCE=<asked>: the level
# that the C library gives, as its headers report it.
function(_sign_check_fortify_note asked note)
  if(SIGN_CHECK_SANITIZERS)
    set(${note} "; no _FORTIFY_SOURCE with the sanitizers" PARENT_SCOPE)
    return()
  endif()
  set(given "")
  foreach(level 3 2 1)
    cmake_push_check_state(RESET)
    set(CMAKE_REQUIRED_FLAGS "-O2 -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=${asked}")
    # glibc, Apple's C library and mingw-w64 each name the level they give.
    check_cxx_source_compiles("
#include <cstring>
#if defined(__USE_FORTIFY_LEVEL)
#define LEVEL __USE_FORTIFY_LEVEL
#elif defined(_USE_FORTIFY_LEVEL)
#define LEVEL _USE_FORTIFY_LEVEL
#elif defined(__MINGW_FORTIFY_LEVEL)
#define LEVEL __MINGW_FORTIFY_LEVEL
#else
#define LEVEL 0
#endif
#if LEVEL != ${level}
#error another level
#endif
int main() { return 0; }" SIGN_CHECK_FORTIFY_GIVES_${level})
    cmake_pop_check_state()
    if(SIGN_CHECK_FORTIFY_GIVES_${level})
      set(given ${level})
      break()
    endif()
  endforeach()
  if(given STREQUAL "")
    set(given "unknown: its headers do not say")
  endif()
  set(${note} "; _FORTIFY_SOURCE=${asked} outside Debug builds (the C library gives level ${given})" PARENT_SCOPE)
endfunction()

block(SCOPE_FOR VARIABLES PROPAGATE SIGN_CHECK_HARDENING_COMPILE_FLAGS SIGN_CHECK_HARDENING_LINK_FLAGS
      SIGN_CHECK_HARDENING_DEFINITIONS)
  _sign_check_hardening(SIGN_CHECK_HARDENING_COMPILE_FLAGS SIGN_CHECK_HARDENING_LINK_FLAGS
    SIGN_CHECK_HARDENING_DEFINITIONS note)
  set(all ${SIGN_CHECK_HARDENING_COMPILE_FLAGS} ${SIGN_CHECK_HARDENING_LINK_FLAGS})
  list(TRANSFORM SIGN_CHECK_HARDENING_DEFINITIONS PREPEND -D OUTPUT_VARIABLE defines)
  list(APPEND all ${defines})
  list(FILTER all EXCLUDE REGEX "^\\$<")
  list(REMOVE_DUPLICATES all)
  list(JOIN all " " all)
  message(STATUS "Hardening: ${all}${note}")
endblock()

function(sign_check_harden target)
  target_compile_options(${target} PRIVATE ${SIGN_CHECK_HARDENING_COMPILE_FLAGS})
  target_compile_definitions(${target} PRIVATE ${SIGN_CHECK_HARDENING_DEFINITIONS})
  target_link_options(${target} PRIVATE ${SIGN_CHECK_HARDENING_LINK_FLAGS})
endfunction()

# How the program is linked.
set(SIGN_CHECK_LINK auto CACHE STRING "How to link sign-check: auto, lld-static-pie, static-pie or normal")
set(_sign_check_link_modes auto lld-static-pie static-pie normal)
set_property(CACHE SIGN_CHECK_LINK PROPERTY STRINGS ${_sign_check_link_modes})
if(NOT SIGN_CHECK_LINK IN_LIST _sign_check_link_modes)
  message(FATAL_ERROR "SIGN_CHECK_LINK is '${SIGN_CHECK_LINK}'; it must be one of: ${_sign_check_link_modes}")
endif()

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

# The ways to link a static PIE, each a probe with its link flags, and the
# checks its test program must pass beyond pie and static.  lld packs
# relative relocations, far cheaper for the start-up code to apply, and keeps
# code pages for code only, as GNU ld does by default.  With the default
# linker the C library must know packed relocations too: its probe looks for
# them in its program, and its run tells; failing that, unpacked.
set(_sign_check_lld_probe SIGN_CHECK_LLD_STATIC_PIE RELR FLAGS
  -fuse-ld=lld -static-pie -Wl,--pack-dyn-relocs=relr -Wl,-z,separate-code)
set(_sign_check_packed_probe SIGN_CHECK_PACKED_STATIC_PIE RELR FLAGS
  -static-pie -Wl,-z,pack-relative-relocs)
set(_sign_check_unpacked_probe SIGN_CHECK_UNPACKED_STATIC_PIE FLAGS -static-pie)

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
    set(ways lld)
  else()
    set(ways packed unpacked)
  endif()
  foreach(way IN LISTS ways)
    set(args ${_sign_check_${way}_probe})
    list(GET args 0 tried)
    sign_check_probe_static_pie(${args})
    if(${tried})
      list(FIND args FLAGS at)
      math(EXPR at "${at} + 1")
      list(SUBLIST args ${at} -1 flags)
      set(${out} ${flags} PARENT_SCOPE)
      break()
    endif()
  endforeach()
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
  set(mode "${SIGN_CHECK_LINK}")
  target_compile_options(${target} PRIVATE ${_sign_check_gc_compile} ${SIGN_CHECK_PIE_COMPILE_FLAGS})
  target_link_options(${target} PRIVATE ${_sign_check_gc_link})

  set(flags)
  set(not_lld "")
  set(elf FALSE)
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    set(elf TRUE)
  endif()
  if(NOT elf AND mode MATCHES "^(lld-static-pie|static-pie)$")
    message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is ${mode}, which needs an ELF target")
  endif()
  sign_check_can_run(can_run cannot_run)
  if(elf AND mode STREQUAL "auto" AND NOT can_run)
    # A static PIE only once one has been seen to run.
    set(not_lld " (no static PIE: ${cannot_run})")
  elseif(elf AND mode MATCHES "^(auto|lld-static-pie)$")
    _sign_check_static_pie_flags(lld-static-pie flags why probe)
    if(flags)
      _sign_check_static_pie_claim(${probe} "lld" how)
    elseif(mode STREQUAL "lld-static-pie")
      message(FATAL_ERROR "${target}: SIGN_CHECK_LINK is lld-static-pie, but lld cannot link one here: ${why}")
    else()
      set(not_lld " (lld not used: ${why})")
    endif()
  endif()
  if(NOT flags AND elf AND (mode STREQUAL "static-pie" OR (mode STREQUAL "auto" AND can_run)))
    _sign_check_static_pie_flags(static-pie flags why probe)
    if(flags)
      _sign_check_static_pie_claim(${probe} "the default linker${not_lld}" how)
    elseif(mode STREQUAL "static-pie")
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
