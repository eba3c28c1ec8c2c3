# Sanitizer builds: -DSIGN_CHECK_SANITIZERS="address;undefined" (the asan
# preset) builds everything, the program and the tests, with those sanitizers,
# added to the compiler's own flags rather than in place of them.  Any error
# they find ends the program, so that a test sees it.

set(SIGN_CHECK_SANITIZERS "" CACHE STRING
  "Sanitizers to build everything with, a list (address;undefined); empty for none")

if(SIGN_CHECK_SANITIZERS)
  if(MSVC)
    # cl.exe has AddressSanitizer only.
    if(NOT SIGN_CHECK_SANITIZERS STREQUAL "address")
      message(FATAL_ERROR "MSVC has AddressSanitizer only: set SIGN_CHECK_SANITIZERS to address")
    endif()
    add_compile_options(/fsanitize=address)
  else()
    list(JOIN SIGN_CHECK_SANITIZERS "," _sign_check_sanitizers)
    add_compile_options(-fsanitize=${_sign_check_sanitizers} -fno-sanitize-recover=all
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=${_sign_check_sanitizers})
  endif()
  message(STATUS "Sanitizers: ${SIGN_CHECK_SANITIZERS}")
endif()
