# Cross-build for Linux on IBM Z (s390x), big-endian, with Debian's
# cross compiler, and run what is built under qemu-user:
#
#   cmake -S . -B build/s390x --toolchain cmake/toolchains/s390x-linux-gnu.cmake
#
# Debian/Ubuntu: apt-get install g++-s390x-linux-gnu qemu-user
set(_sign_check_triplet s390x-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(_sign_check_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
