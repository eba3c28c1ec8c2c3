# The warnings that everything here is compiled with, as the interface target
# sign_check_warnings.  One list per compiler family, each flag with the fault
# it catches.  The developer presets turn warnings into errors with
# CMAKE_COMPILE_WARNING_AS_ERROR (-Werror, /WX).

add_library(sign_check_warnings INTERFACE)

if(MSVC)
  # cl.exe, and clang-cl, which takes the same options.
  target_compile_options(sign_check_warnings INTERFACE
    /W4              # the highest level meant for everyday code (/Wall warns inside the STL)
    /permissive-     # standard C++: two-phase lookup, no binding of temporaries to T&
    /Zc:__cplusplus  # __cplusplus says the real language level, not 199711L
    /utf-8           # sources and string literals are UTF-8 whatever the code page
    /w14242 /w14254  # narrowing conversions that /W4 leaves at level 4 off
    /w14263 /w14265  # a function that hides a virtual one; a virtual class without virtual destructor
    /w14287 /we4289  # unsigned/negative constant mismatch; a for-loop variable used after the loop
    /w14296          # an unsigned comparison that is always true or false
    /w14311          # a pointer truncated to a smaller integer
    /w14826          # a sign-extending conversion
    /w14928          # more than one user-defined conversion applied implicitly
  )
  if(CMAKE_CXX_COMPILER_ID STREQUAL "MSVC")
    # Headers included with <...> are not ours.  cl.exe only: clang-cl takes
    # these as "argument unused during compilation", an error with /WX, and
    # keeps its warnings out of the system headers (INCLUDE, /imsvc) anyway.
    target_compile_options(sign_check_warnings INTERFACE /external:anglebrackets /external:W0)
  endif()
else()
  # GCC and Clang, AppleClang and mingw-w64's GCC among them.
  target_compile_options(sign_check_warnings INTERFACE
    -Wall -Wextra             # the common faults
    -Wpedantic                # anything outside ISO C++17
    -Wconversion -Wsign-conversion  # implicit conversions that can change a value
    -Wshadow                  # a name that hides another
    -Wold-style-cast          # C casts, which can do what no named cast would
    -Wcast-qual -Wcast-align  # casts that drop const or need a stricter alignment
    -Wformat=2                # printf-style formats that do not match or are not literals
    -Wundef                   # #if on an undefined macro
    -Wnull-dereference        # paths that the optimiser sees dereference null
    -Wdouble-promotion        # float silently promoted to double
    -Wimplicit-fallthrough    # a switch case that runs on into the next
    -Wnon-virtual-dtor        # a class with virtual functions and no virtual destructor
    -Woverloaded-virtual      # an overload that hides a virtual function
    -Wmissing-declarations    # a function with external linkage and no declaration: make it static
  )
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(sign_check_warnings INTERFACE
      -Wduplicated-cond -Wduplicated-branches  # if/else-if chains that test or do the same twice
      -Wlogical-op                             # && and || that look like & and | were meant
      -Wuseless-cast                           # a cast to the type it already has
      -Wtrampolines                            # code on the stack, which a non-executable stack forbids
    )
  endif()
endif()
