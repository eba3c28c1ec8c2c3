// Whether the runner can tell that a child waits for input: on Linux, from
// /proc, for the child and whatever it started; elsewhere it says nothing,
// and its callers time a quiet period instead.

#include "child_process.hpp"
#include "dialogue.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace sign_check {
namespace {

using namespace std::chrono_literals;

#ifdef __linux__
// Asks until the answer is want, or a few seconds pass.
bool comes_to(Child& child, bool want)
{
    const auto deadline = Clock::now() + 5s;
    while (Clock::now() < deadline) {
        if (child.waiting_for_input() == want) {
            return true;
        }
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

std::filesystem::path runner_fixture(const char* name)
{
    return std::filesystem::path(SIGN_CHECK_RUNNER_FIXTURES) /
           (std::string(name) + SIGN_CHECK_EXE_SUFFIX);
}

TEST(WaitingForInput, WhileTheProgramReadsAndNotWhileItRuns)
{
#ifdef SIGN_CHECK_TEST_EMULATOR
    GTEST_SKIP() << "not tried through an emulator, whose own threads make the reads";
#endif
    Child child(program(), Stdio::pipe(), Stdio::pipe(), test_limits());
    ASSERT_TRUE(comes_to(child, true));
    // Everything it wrote before the read is there to collect.
    EXPECT_TRUE(child.read_until([](const std::string& out) { return out == greeting(); }, 1s));
    child.close_input();
    child.finish();
    EXPECT_EQ(child.waiting_for_input(), std::nullopt); // it has ended

    Limits limits = test_limits();
    limits.arguments = {"spin"};
    Child busy(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    EXPECT_TRUE(comes_to(busy, false));
    limits.arguments = {};
    Child asleep(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    EXPECT_TRUE(comes_to(asleep, false));
}

// A program started by the one we ran reads the input: it is found among
// the descendants, as a sandbox or an emulator in between would have it.
TEST(WaitingForInput, InAProcessTheChildStarted)
{
#ifdef SIGN_CHECK_TEST_EMULATOR
    GTEST_SKIP() << "not tried through an emulator, whose own threads make the reads";
#endif
    // The shell runs the program as its child and waits for it, since a
    // command follows.
    Limits through = test_limits();
    through.arguments = {"-c", "\"$0\"; exit 0", program().string()};
    // The sandbox shows it the shell; the program, which may be in a folder
    // that it hides (/tmp), has to be shown too.
    through.readable = {program()};
    Child parent("/bin/sh", Stdio::pipe(), Stdio::pipe(), through);
    EXPECT_TRUE(comes_to(parent, true));
    parent.close_input();
    parent.finish();
}
#else
TEST(WaitingForInput, SaysNothingWhereTheSystemDoesNot)
{
    Child child(program(), Stdio::pipe(), Stdio::pipe(), test_limits());
    EXPECT_EQ(child.waiting_for_input(), std::nullopt);
    child.close_input();
    child.finish();
}
#endif

} // namespace
} // namespace sign_check
