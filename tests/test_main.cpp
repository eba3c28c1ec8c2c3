// The suite's main.  A cross-built program runs through the build's
// emulator (SIGN_CHECK_TEST_EMULATOR, a CMake list), so every program that
// the tests start goes through it.  A sanitizer build's programs reserve
// terabytes of address space for their shadow memory, which no limit on data
// lets them have: there the runs get none (SIGN_CHECK_TEST_NO_MEMORY_LIMIT
// says why).

#include "child_process.hpp"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    sign_check::Options options = sign_check::default_options();
#ifdef SIGN_CHECK_TEST_EMULATOR
    options.emulator = sign_check::split_list(SIGN_CHECK_TEST_EMULATOR);
#endif
#ifdef SIGN_CHECK_TEST_NO_MEMORY_LIMIT
    options.memory = 0;
#endif
    sign_check::set_default_options(options);
    return RUN_ALL_TESTS();
}
