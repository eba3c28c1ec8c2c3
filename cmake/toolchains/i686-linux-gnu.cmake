# Cross-build for Linux on 32-bit x86 (i386), with Debian's
# cross compiler, and run what is built under qemu-user:
#
#   cmake -S . -B build/i686 --toolchain cmake/toolchains/i686-linux-gnu.cmake
#
# Debian/Ubuntu: apt-get install g++-i686-linux-gnu qemu-user
set(_sign_check_triplet i686-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(_sign_check_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
