# Hardening for the programs we ship, for each kind of toolchain, kept to what
# the toolchain takes: each flag is checked first (cmake/check-flags.cmake) and
# one that it does not take is left out, and configure says which.
#
#   sign_check_harden(<target>)
#
# gives <target> the flags below.  How it is linked (static PIE or not, which
# linker) is cmake/linking.cmake's job.

include(check-flags)

set(SIGN_CHECK_HARDENING_COMPILE_FLAGS)
set(SIGN_CHECK_HARDENING_LINK_FLAGS)
set(_sign_check_fortify OFF)

if(MSVC)
  # /GS: stack buffer overrun checks (on by default; said here so that it
  # stays on).  /guard:cf: Control Flow Guard checks every indirect call
  # against the valid targets, compiled in and marked by the linker.
  sign_check_supported_flags(compile COMPILE /GS)
  sign_check_supported_flags(guard BOTH /guard:cf)
  # Not in Debug builds, whose incremental linking cannot take it.
  if(guard)
    set(both "$<$<NOT:$<CONFIG:Debug>>:/guard:cf>")
    set(_sign_check_msvc_note "; /guard:cf outside Debug builds")
  endif()
  # Address-space randomisation, with 64-bit entropy; data execution
  # prevention; compatible with Intel CET's shadow stack (x64 only).
  sign_check_supported_flags(link LINK /DYNAMICBASE /HIGHENTROPYVA /NXCOMPAT /CETCOMPAT)
else()
  # GCC and Clang on every target.  The stack protector needs run-time support
  # at the link too (libssp on mingw-w64), hence BOTH.
  sign_check_supported_flags(both BOTH -fstack-protector-strong)
  # Stack clash protection probes each page of a large stack frame; control
  # flow protection marks indirect branch targets for Intel CET.  Neither
  # means anything on some targets, where the check leaves it out.
  sign_check_supported_flags(compile COMPILE -fstack-clash-protection -fcf-protection)
  if(CMAKE_EXECUTABLE_FORMAT STREQUAL "ELF")
    # Position-independent code, for address-space randomisation (the link
    # side, -pie or -static-pie, is cmake/linking.cmake's).  Full RELRO:
    # relocations applied at start-up, then made read-only.  A stack that can
    # hold no code.
    sign_check_supported_flags(pic COMPILE -fPIE)
    list(APPEND compile ${pic})
    sign_check_supported_flags(link LINK -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
  elseif(WIN32)
    # mingw-w64: the PE flags for address-space randomisation with 64-bit
    # entropy and data execution prevention (recent binutils set them by
    # default; said here so that an older one does too).
    sign_check_supported_flags(link LINK
      -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
  endif()
  # macOS: ld64 makes programs position-independent with a non-executable
  # stack by default, and takes no -z options.
  set(_sign_check_fortify ON)
endif()
list(APPEND SIGN_CHECK_HARDENING_COMPILE_FLAGS ${compile} ${both})
list(APPEND SIGN_CHECK_HARDENING_LINK_FLAGS ${link} ${both})

# _FORTIFY_SOURCE: the C library's checked string and memory functions, at the
# highest level it knows.  It needs the optimiser, so not in Debug builds; and
# not with the sanitizers, which check the same calls their own way and do not
# work with the checked versions.
if(_sign_check_fortify AND NOT SIGN_CHECK_SANITIZERS)
  # Undefined first, in case the compiler sets a level of its own.
  set(_sign_check_fortify_flags
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>)
  set(_sign_check_fortify_note "; _FORTIFY_SOURCE=3 outside Debug builds")
else()
  set(_sign_check_fortify_flags)
  set(_sign_check_fortify_note "")
endif()

set(_sign_check_flags ${SIGN_CHECK_HARDENING_COMPILE_FLAGS} ${SIGN_CHECK_HARDENING_LINK_FLAGS})
list(FILTER _sign_check_flags EXCLUDE REGEX "^\\$<")
list(REMOVE_DUPLICATES _sign_check_flags)
list(JOIN _sign_check_flags " " _sign_check_flags)
message(STATUS "Hardening: ${_sign_check_flags}${_sign_check_fortify_note}${_sign_check_msvc_note}")
unset(compile)
unset(both)
unset(link)
unset(pic)
unset(guard)

function(sign_check_harden target)
  target_compile_options(${target} PRIVATE
    ${SIGN_CHECK_HARDENING_COMPILE_FLAGS} ${_sign_check_fortify_flags})
  target_link_options(${target} PRIVATE ${SIGN_CHECK_HARDENING_LINK_FLAGS})
endfunction()
