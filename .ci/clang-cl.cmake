# A Windows toolchain of clang-cl and lld-link for the check in
# .ci/check-build, on a machine with no Windows SDK and no MSVC headers or
# libraries.  Nothing can be linked without those, so CMake's checks of the
# compiler and every check_*() compile a static library instead of linking a
# program (CMAKE_TRY_COMPILE_TARGET_TYPE): compile flags are checked for real,
# link flags are not (a static library is not linked, so every link flag
# passes), and headers beyond the compiler's own are missing.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
find_program(SIGN_CHECK_CLANG_CL NAMES clang-cl clang-cl-14 REQUIRED)
find_program(SIGN_CHECK_LLD_LINK NAMES lld-link REQUIRED)
find_program(SIGN_CHECK_LLVM_LIB NAMES llvm-lib PATHS /usr/lib/llvm-14/bin REQUIRED)
set(CMAKE_C_COMPILER ${SIGN_CHECK_CLANG_CL})
set(CMAKE_CXX_COMPILER ${SIGN_CHECK_CLANG_CL})
set(CMAKE_LINKER ${SIGN_CHECK_LLD_LINK})
set(CMAKE_AR ${SIGN_CHECK_LLVM_LIB})
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
