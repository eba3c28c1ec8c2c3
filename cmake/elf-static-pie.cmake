# Whether a way of linking makes a static PIE that runs.
#
#   sign_check_probe_static_pie(<var> <link flag>...)
#
# links a small iostream program with the hardening flags and the given link
# flags, and caches in <var> whether the result is a static position-
# independent executable, that is an ELF file of type ET_DYN with no program
# interpreter (PT_INTERP), and, unless cross-compiling, whether it runs and
# exits with 0.  A toolchain that ignores -static-pie (mingw-w64, say) or
# quietly links a normal PIE fails here.  <var>_WHY says what went wrong.

# Sets <out> to the unsigned number in the <size> bytes at <offset> of the
# hex dump <hex>, in the byte order <little> (TRUE: little-endian).
function(_sign_check_elf_field hex offset size little out)
  math(EXPR start "${offset} * 2")
  math(EXPR length "${size} * 2")
  string(SUBSTRING "${hex}" ${start} ${length} bytes)
  if(little)
    set(swapped "")
    math(EXPR last "${length} - 2")
    foreach(i RANGE ${last} 0 -2)
      string(SUBSTRING "${bytes}" ${i} 2 byte)
      string(APPEND swapped "${byte}")
    endforeach()
    set(bytes "${swapped}")
  endif()
  math(EXPR value "0x${bytes}" OUTPUT_FORMAT DECIMAL)
  set(${out} ${value} PARENT_SCOPE)
endfunction()

# Sets <out> to TRUE if <file> is an ELF static PIE, else to a reason.
function(_sign_check_elf_is_static_pie file out)
  file(READ "${file}" header LIMIT 64 HEX)
  if(NOT header MATCHES "^7f454c46")
    set(${out} "the output is not an ELF file" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${header}" 8 2 class)    # 01: 32-bit, 02: 64-bit
  string(SUBSTRING "${header}" 10 2 order)   # 01: little-endian, 02: big-endian
  if(order STREQUAL "01")
    set(little TRUE)
  else()
    set(little FALSE)
  endif()
  _sign_check_elf_field("${header}" 16 2 ${little} type)
  if(class STREQUAL "02")
    _sign_check_elf_field("${header}" 32 8 ${little} phoff)
    _sign_check_elf_field("${header}" 54 2 ${little} phentsize)
    _sign_check_elf_field("${header}" 56 2 ${little} phnum)
  else()
    _sign_check_elf_field("${header}" 28 4 ${little} phoff)
    _sign_check_elf_field("${header}" 42 2 ${little} phentsize)
    _sign_check_elf_field("${header}" 44 2 ${little} phnum)
  endif()
  if(NOT type EQUAL 3) # ET_DYN
    set(${out} "the output is not position-independent (ELF type ${type})" PARENT_SCOPE)
    return()
  endif()
  math(EXPR size "${phentsize} * ${phnum}")
  file(READ "${file}" headers OFFSET ${phoff} LIMIT ${size} HEX)
  if(phnum GREATER 0)
    math(EXPR last "${phnum} - 1")
    foreach(i RANGE 0 ${last})
      math(EXPR at "${i} * ${phentsize}")
      _sign_check_elf_field("${headers}" ${at} 4 ${little} p_type)
      if(p_type EQUAL 3) # PT_INTERP
        set(${out} "the output has a program interpreter, so it is not static" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(sign_check_probe_static_pie var)
  if(DEFINED ${var})
    return()
  endif()
  set(dir "${PROJECT_BINARY_DIR}/CMakeFiles/sign-check-probes/${var}")
  file(WRITE "${dir}/probe.cpp" [[
#include <iostream>
int main()
{
    std::cout << "";
    return 0;
}
]])
  list(JOIN ARGN " " flags)
  message(CHECK_START "Linking a static PIE with ${flags}")
  try_compile(linked "${dir}/build" "${dir}/probe.cpp"
    COMPILE_DEFINITIONS ${SIGN_CHECK_HARDENING_COMPILE_FLAGS}
    LINK_OPTIONS ${SIGN_CHECK_HARDENING_LINK_FLAGS} ${ARGN}
    CXX_STANDARD 17
    OUTPUT_VARIABLE log
    COPY_FILE "${dir}/probe"
    COPY_FILE_ERROR copy_error)
  if(NOT linked OR copy_error)
    set(why "a test program linked that way did not link")
    file(WRITE "${dir}/build.log" "${log}")
  else()
    _sign_check_elf_is_static_pie("${dir}/probe" why)
    if(why STREQUAL "TRUE" AND NOT CMAKE_CROSSCOMPILING)
      execute_process(COMMAND "${dir}/probe" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
      if(NOT status STREQUAL "0")
        set(why "a test program linked that way did not run (exit status ${status})")
      endif()
    endif()
  endif()
  if(why STREQUAL "TRUE")
    message(CHECK_PASS "yes")
    set(${var} TRUE CACHE INTERNAL "")
    set(${var}_WHY "" CACHE INTERNAL "")
  else()
    message(CHECK_FAIL "no: ${why}")
    set(${var} FALSE CACHE INTERNAL "")
    set(${var}_WHY "${why}" CACHE INTERNAL "")
  endif()
endfunction()
