# GoogleTest for the tests: built here from its sources when they are given,
# so that it is built with this project's compiler and standard library
# (Debian's prebuilt one is for libstdc++ on Linux); otherwise an installed
# one (Debian's libgtest-dev, Homebrew's googletest, vcpkg's gtest).
#
# GoogleTest's own project enables C as well as C++, though it builds only
# C++: a preset that builds it from source with flags that only the C++
# compiler's driver takes (-stdlib=libc++) names the C compiler too.

set(SIGN_CHECK_GTEST_SOURCE_DIR "" CACHE PATH
  "GoogleTest's sources, to build it with this project's compiler (e.g. /usr/src/googletest); empty: use an installed GoogleTest")

if(SIGN_CHECK_GTEST_SOURCE_DIR)
  if(NOT EXISTS "${SIGN_CHECK_GTEST_SOURCE_DIR}/CMakeLists.txt")
    message(FATAL_ERROR
      "SIGN_CHECK_GTEST_SOURCE_DIR is ${SIGN_CHECK_GTEST_SOURCE_DIR}, which holds no "
      "GoogleTest sources (no CMakeLists.txt there).")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "Install GoogleTest along with this project")
  set(BUILD_GMOCK OFF CACHE BOOL "Build GoogleMock too")
  # MSVC: the C runtime as a DLL, as everything else here is built with.
  set(gtest_force_shared_crt ON CACHE BOOL "Use the shared C runtime with MSVC")
  add_subdirectory(${SIGN_CHECK_GTEST_SOURCE_DIR} googletest EXCLUDE_FROM_ALL)
  # Its code is not ours: it gets neither our warnings as errors nor our checks.
  set_target_properties(gtest gtest_main PROPERTIES
    COMPILE_WARNING_AS_ERROR OFF
    CXX_CLANG_TIDY "")
  # GoogleTest takes std::mutex to be there, which mingw-w64's win32 thread
  # model lacks (GCC 12, Debian's default): say so now rather than fail in
  # GoogleTest's own code.
  include(CheckCXXSourceCompiles)
  check_cxx_source_compiles("#include <mutex>\nstd::mutex m;\nint main() { return 0; }"
    SIGN_CHECK_HAS_STD_MUTEX)
  if(NOT SIGN_CHECK_HAS_STD_MUTEX)
    message(FATAL_ERROR
      "GoogleTest needs std::mutex, which ${CMAKE_CXX_COMPILER} lacks.  With mingw-w64, "
      "use its posix thread model (Debian/Ubuntu: x86_64-w64-mingw32-g++-posix; "
      "cmake/toolchains/mingw-w64-x86_64.cmake picks it where it is installed).")
  endif()
  return()
endif()

find_package(GTest)
if(GTest_FOUND)
  return()
endif()
# The way to GoogleTest on the system that this runs on.
if(CMAKE_HOST_WIN32)
  set(_sign_check_gtest_how
    "With Visual Studio, use vcpkg, which comes with it: choose the windows preset "
    "(cmake --preset windows), which installs GoogleTest as vcpkg.json says, with VCPKG_ROOT "
    "set to vcpkg's folder (a Visual Studio developer prompt sets it).")
elseif(CMAKE_HOST_APPLE)
  set(_sign_check_gtest_how
    "With Homebrew: brew install googletest, which CMake finds through Homebrew's prefix "
    "(else add -DCMAKE_PREFIX_PATH=\"$(brew --prefix)\").")
else()
  set(_sign_check_gtest_how
    "On Debian or Ubuntu: apt-get install libgtest-dev.")
endif()
message(FATAL_ERROR
  "The tests need GoogleTest, which was not found.  ${_sign_check_gtest_how}  "
  "Offline, from GoogleTest's unpacked sources: -DSIGN_CHECK_GTEST_SOURCE_DIR=<dir> "
  "(Debian and Ubuntu's googletest package puts them in /usr/src/googletest).  "
  "To build only the program, use the release preset, which has no tests "
  "(cmake --preset release && cmake --build --preset release), or configure with "
  "-DBUILD_TESTING=OFF.")
