# Cross-build for Linux on 64-bit Arm (arm64: Raspberry Pi OS 64-bit, Arm
# servers and laptops) with Debian's cross compiler, and run what is built
# under qemu-user:
#
#   cmake -S . -B build/aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
#
# Debian/Ubuntu: apt-get install g++-aarch64-linux-gnu qemu-user
set(_sign_check_triplet aarch64-linux-gnu)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(_sign_check_qemu qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
