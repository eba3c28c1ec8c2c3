// What sign-check says, and how a good run ends.  The texts and the table
// of inputs are sign-check-verify's (dialogue_table.hpp).
#pragma once

#include "child_process.hpp"
#include "dialogue_table.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace sign_check {

// What every run of the suite gets.  A cross-built program runs through the
// build's emulator (SIGN_CHECK_TEST_EMULATOR, a CMake list), so every program
// that the tests start goes through it.  A sanitizer build's programs reserve
// terabytes of address space for their shadow memory, which no limit on data
// lets them have: there the runs get none (SIGN_CHECK_TEST_NO_MEMORY_LIMIT
// says why).  Every run is contained, as the checker's are.
inline Limits test_limits()
{
    Limits limits;
#ifdef SIGN_CHECK_TEST_EMULATOR
    limits.emulator = split_list(SIGN_CHECK_TEST_EMULATOR);
    // The suite itself, and the runner in it, run under the emulator too,
    // which takes no seccomp filter, and whose sign-check-contain is not a
    // program of this machine: no sandbox can be made from in there.
    limits.confinement = Confinement::unconfined;
#endif
#ifdef SIGN_CHECK_TEST_NO_MEMORY_LIMIT
    limits.memory = 0;
#endif
    return limits;
}

// Emulated (qemu, wine) and sanitized builds run several times slower than
// native ones, the more so on a small, busy machine: each deadline that the
// suite sets as a safety net is this many times longer there
// (tests/CMakeLists.txt).  Deadlines that a test expects a run to reach stay
// as they are.
inline constexpr int time_factor = SIGN_CHECK_TEST_TIME_FACTOR;

// The program under test, as the build gives it.
inline std::filesystem::path program()
{
    return SIGN_CHECK_EXE;
}

// One of the small programs that misbehave for the runner's tests
// (tests/fixtures/runner), by name.
inline std::filesystem::path runner_fixture(std::string_view name)
{
    return std::filesystem::path(SIGN_CHECK_RUNNER_FIXTURES) /
           (std::string(name) + SIGN_CHECK_EXE_SUFFIX);
}

// What the C runtime writes for each "\n" of the program's texts: on Windows
// standard output is in text mode, which makes it "\r\n".
#ifdef _WIN32
inline constexpr std::string_view line_end = "\r\n";
#else
inline constexpr std::string_view line_end = "\n";
#endif

// The program's text as it comes out of the program.
inline std::string as_written(std::string_view text)
{
    return as_written(text, line_end);
}

// Everything the program writes before it waits for the number.
inline std::string greeting()
{
    return as_written(title).append(as_written(prompt));
}

// Everything the program writes in a run that ends with the given verdict:
// title, prompt and verdict, with nothing between them.
inline std::string dialogue(std::string_view verdict)
{
    return greeting().append(as_written(verdict));
}

// The program ended by itself, with exit status 0.
inline ::testing::AssertionResult exited_with_0(const Exit& exit)
{
    if (exit.timed_out) {
        return ::testing::AssertionFailure() << "still running at the deadline, so killed";
    }
    if (!exit.exited) {
        return ::testing::AssertionFailure() << "killed by signal " << exit.signal;
    }
    if (exit.status != 0) {
        return ::testing::AssertionFailure() << "exit status " << exit.status;
    }
    return ::testing::AssertionSuccess();
}

} // namespace sign_check
