# Cross-build for 64-bit Windows with mingw-w64, and run what is built (the
# tests) under wine:
#
#   cmake -S . -B build/mingw -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#     -DBUILD_TESTING=ON -DSIGN_CHECK_GTEST_SOURCE_DIR=/usr/src/googletest
#   cmake --build build/mingw -j8 && ctest --test-dir build/mingw -j8
#
# Debian/Ubuntu: apt-get install g++-mingw-w64-x86-64 wine64 googletest
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

# The compilers of the posix thread model where both are installed (Debian
# and Ubuntu default to win32): GoogleTest needs std::mutex, which GCC 12's
# win32 model lacks.  Linked statically (below), nothing needs the DLL of
# the thread library.
set(_sign_check_mingw x86_64-w64-mingw32)
find_program(SIGN_CHECK_MINGW_CC NAMES ${_sign_check_mingw}-gcc-posix ${_sign_check_mingw}-gcc
  REQUIRED DOC "mingw-w64's C compiler")
find_program(SIGN_CHECK_MINGW_CXX NAMES ${_sign_check_mingw}-g++-posix ${_sign_check_mingw}-g++
  REQUIRED DOC "mingw-w64's C++ compiler")
set(CMAKE_C_COMPILER ${SIGN_CHECK_MINGW_CC})
set(CMAKE_CXX_COMPILER ${SIGN_CHECK_MINGW_CXX})
set(CMAKE_RC_COMPILER ${_sign_check_mingw}-windres)

# Every program built with it links its C and C++ runtimes in, so that it
# runs with Windows' own DLLs only, not mingw-w64's.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

# Headers, libraries and packages from the Windows side only; programs (the
# build's own tools) from the machine that builds.
set(CMAKE_FIND_ROOT_PATH /usr/${_sign_check_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs run under wine (CTest and test discovery use this), with
# a wine prefix of the build's own in the build folder, made on its first run.
# WINEDEBUG=-all keeps wine's own messages out of what the programs write;
# WINEDLLOVERRIDES stops wine from offering to install Mono and Gecko, which
# nothing here needs.
find_program(SIGN_CHECK_WINE NAMES wine64 wine PATHS /usr/lib/wine
  DOC "wine, to run the Windows programs built here")
if(SIGN_CHECK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env
    WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml=
    WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix
    ${SIGN_CHECK_WINE})
endif()
