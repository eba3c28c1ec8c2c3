# Hardening for the programs we ship (part of SIGN_CHECK_SHIPPING_PROFILE),
# after the OpenSSF "Compiler Options Hardening Guide for C and C++", for each
# kind of toolchain.  Each flag is checked first (cmake/check-flags.cmake) and
# one that the toolchain does not take is left out; configure prints what is
# used.
#
#   sign_check_harden(<target>)
#
# gives <target> the flags below.  How it is linked (PIE, static or not, which
# linker) is cmake/linking.cmake's job.
#
# SIGN_CHECK_HARDENING_COMPILE_FLAGS, SIGN_CHECK_HARDENING_LINK_FLAGS and
# SIGN_CHECK_HARDENING_DEFINITIONS hold them; those for some configurations
# only are generator expressions, which the link probes leave out.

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
