// Input far larger than any buffer: the program reads it as a stream, so its
// answer stays right and its memory stays flat however much comes first.

#include "child_process.hpp"
#include "dialogue.hpp"

#include <algorithm>
#include <cstddef>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check {
namespace {

using namespace std::chrono_literals;

// Generous for 100 MB through a pipe, even in a sanitizer build on a busy machine.
constexpr auto large_timeout = 90s * time_factor;

// The child's peak memory includes the test process's own pages at fork
// time, a few MiB that are the same for both runs compared; a program that
// held the input would be about 100 MiB over.
constexpr long rss_slack_kib = 4096; // 4 MiB

// The dialogue's huge inputs, each made and sent a piece at a time: the
// test process stays small, so the child's peak memory is its own.
RunResult run_huge(const Huge& huge)
{
    const auto deadline = Clock::now() + large_timeout;
    const auto left = [&deadline] {
        return std::max(deadline - Clock::now(), Clock::duration::zero());
    };
    Child child(program(), Stdio::pipe(), Stdio::pipe(), test_limits());
    if (child.send(huge.head, left()) && child.send_repeated(huge.unit, huge.size, left())) {
        child.send(huge.tail, left());
    }
    child.close_input();
    return finish_run(child, left());
}

// Whether the program, built with the same standard library as these tests,
// keeps the input in memory: libc++ keeps every digit of a number it reads
// (100 M digits take about 99 MiB), so over a long run of digits its memory
// cannot stay flat.  It skips nothing else, such as white space.
bool kept_in_memory(const Huge& huge)
{
#ifdef _LIBCPP_VERSION
    return huge.unit.find_first_not_of("0123456789") == std::string_view::npos;
#else
    static_cast<void>(huge);
    return false;
#endif
}

class LargeInput : public ::testing::TestWithParam<Huge> {};

TEST_P(LargeInput, RightVerdictInFlatMemory)
{
    const RunResult small = run(program(), "42\n", test_limits());
    ASSERT_TRUE(exited_with_0(small.exit));

    const RunResult large = run_huge(GetParam());
    EXPECT_TRUE(exited_with_0(large.exit));
    EXPECT_EQ(large.out, dialogue(GetParam().verdict));
    EXPECT_EQ(large.err, "");
    if (small.exit.max_rss_kib == 0 || large.exit.max_rss_kib == 0) {
        GTEST_SKIP() << "verdict and exit status checked, memory not: this system does not say "
                        "what the program's peak memory was";
    }
    if (kept_in_memory(GetParam())) {
        GTEST_SKIP() << "verdict and exit status checked, memory not: libc++ keeps every digit "
                        "of a number it reads (peak memory "
                     << large.exit.max_rss_kib << " KiB here)";
    }
    EXPECT_LE(large.exit.max_rss_kib, small.exit.max_rss_kib + rss_slack_kib)
        << "peak memory with one line of input: " << small.exit.max_rss_kib << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Huges, LargeInput, ::testing::ValuesIn(huges()),
                         [](const ::testing::TestParamInfo<Huge>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace sign_check
