# What the Linux cross toolchain files share: Debian's cross compilers
# (<triplet>-gcc, <triplet>-g++), the target's libraries and headers under
# /usr/<triplet>, and qemu-user to run what is built (the link probes, the
# tests), with that folder as the target's library root.  The file that
# includes this sets _sign_check_triplet, CMAKE_SYSTEM_PROCESSOR and
# _sign_check_qemu.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${_sign_check_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${_sign_check_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${_sign_check_triplet})

# Headers, libraries and packages from the target's side only; programs (the
# build's own tools) from the machine that builds.
set(CMAKE_FIND_ROOT_PATH /usr/${_sign_check_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(SIGN_CHECK_QEMU NAMES ${_sign_check_qemu}
  DOC "qemu-user, to run the programs built for ${CMAKE_SYSTEM_PROCESSOR}")
if(SIGN_CHECK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${SIGN_CHECK_QEMU} -L /usr/${_sign_check_triplet})
endif()
