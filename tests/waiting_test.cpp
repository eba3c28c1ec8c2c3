// Whether the runner can tell that a child waits for input: on Linux, from
// /proc, for the child and whatever it started; elsewhere it says nothing,
// and its callers time a quiet period instead.

#include "child_process.hpp"
#include "dialogue.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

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

// A run that goes on computing is lowered, to the lowest priority, once it
// has used the CPU time it was given, and the caller is told once; one that
// sleeps, or ends first, never is.
TEST(BusyRuns, AreLoweredOnceTheyHaveUsedTheirTime)
{
    Limits limits = test_limits();
    limits.arguments = {"spin", "tell"};
    Child busy(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    int told = 0;
    busy.when_busy(100ms, [&told] { ++told; });
    // Its priority as it starts, then the lowest: its own, and its
    // session's where the scheduler groups sessions; and on Linux the idle
    // class, in which it runs only on a core that nothing else wants.
    const auto lowered = [](const std::string& out) {
        const auto ends = [&out](const std::string& end) {
            return out.size() >= end.size() &&
                   out.compare(out.size() - end.size(), end.size(), end) == 0;
        };
        return ends("\n19 19 idle\n") || ends("\n19 - idle\n");
    };
    EXPECT_TRUE(busy.read_until(lowered, 10s)) << busy.out();
    busy.wait_end(200ms);
    EXPECT_EQ(told, 1);
    busy.finish(0s);
    const std::string first = busy.out().substr(0, busy.out().find('\n') + 1);

    // One lowered that then ends of itself leaves the runs after it as
    // they were.
    limits.arguments = {"spin", "tell", "end"};
    Child brief(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    brief.when_busy(100ms, [] {});
    EXPECT_TRUE(exited_with_0(brief.finish(10s))) << brief.out();
    EXPECT_TRUE(lowered(brief.out())) << brief.out();
    limits.arguments = {"sleep", "tell"};
    for (int run = 0; run < 3; ++run) {
        Child after(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
        EXPECT_TRUE(after.read_until(
            [](const std::string& out) { return !out.empty() && out.back() == '\n'; }, 5s));
        after.finish(0s);
        EXPECT_EQ(after.out(), first);
    }

    limits.arguments = {};
    Child asleep(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    asleep.when_busy(200ms, [&told] { ++told; });
    asleep.wait_end(300ms);
    asleep.finish(0s);
    Child quick(program(), Stdio::pipe(), Stdio::pipe(), test_limits());
    quick.when_busy(200ms, [&told] { ++told; });
    quick.send("5\n");
    quick.close_input();
    EXPECT_EQ(quick.finish().status, 0);
    EXPECT_EQ(told, 1);
}

// A run that sleeps is said to be asleep, and awake once it computes again;
// one that computes all along never is, nor one that ends first.
TEST(AsleepRuns, AreToldWhenTheySleepAndWhenTheyWake)
{
    Limits limits = test_limits();
    limits.arguments = {"nap"};
    Child napping(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    std::vector<bool> told;
    napping.when_asleep([&told](bool asleep) { told.push_back(asleep); });
    napping.read_until([&told](const std::string&) { return told.size() == 2; }, 10s);
    napping.finish(0s);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    told.clear();
    limits.arguments = {"spin"};
    Child busy(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    busy.when_asleep([&told](bool asleep) { told.push_back(asleep); });
    busy.wait_end(500ms);
    busy.finish(0s);
    Child quick(program(), Stdio::pipe(), Stdio::pipe(), test_limits());
    quick.when_asleep([&told](bool asleep) { told.push_back(asleep); });
    quick.send("5\n");
    quick.close_input();
    EXPECT_EQ(quick.finish().status, 0);
    EXPECT_TRUE(told.empty());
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

// Nor how busy a run is: none is lowered.
TEST(BusyRuns, AreLeftAsTheyAreWhereTheSystemDoesNotSay)
{
    Limits limits = test_limits();
    limits.arguments = {"spin"};
    Child busy(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    bool told = false;
    busy.when_busy(0s, [&told] { told = true; });
    busy.when_asleep([&told](bool) { told = true; }); // nor seen asleep
    busy.wait_end(300ms);
    busy.finish(0s);
    EXPECT_FALSE(told);
}
#endif

} // namespace
} // namespace sign_check
