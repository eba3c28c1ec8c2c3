// The suite's main.  A cross-built program runs through the build's
// emulator (SIGN_CHECK_TEST_EMULATOR, a CMake list), so every program that
// the tests start goes through it.

#include "child_process.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
#ifdef SIGN_CHECK_TEST_EMULATOR
    sign_check::Options options = sign_check::default_options();
    options.emulator = sign_check::split_list(SIGN_CHECK_TEST_EMULATOR);
    sign_check::set_default_options(options);
#endif
    return RUN_ALL_TESTS();
}
