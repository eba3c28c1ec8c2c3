// Standard streams that are not what an interactive run has: closed (on
// Windows, a null standard handle), special files, regular files.  There is always exactly one
// verdict where it can be written, never a message, and exit status 0.

#include "child_process.hpp"
#include "dialogue.hpp"
#include "temp_file.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace sign_check {
namespace {

TEST(RegularFiles, NumberFromOneFileDialogueIntoAnother)
{
    const TempFile input("-12\n");
    const TempFile output;
    Child child(program(), Stdio::file(input.path()), Stdio::file(output.path()), test_limits());
    EXPECT_TRUE(exited_with_0(child.finish()));
    EXPECT_EQ(output.contents(), dialogue(negative));
    EXPECT_EQ(child.err(), "");
}

struct Source {
    const char* name;
    Stdio in;
};

std::ostream& operator<<(std::ostream& os, const Source& source)
{
    return os << source.name;
}

class UnreadableInput : public ::testing::TestWithParam<Source> {};

// Nothing can be read as a number, so the answer is the zero verdict.
TEST_P(UnreadableInput, GivesTheZeroVerdict)
{
    Child child(program(), GetParam().in, Stdio::pipe(), test_limits());
    EXPECT_TRUE(exited_with_0(child.finish()));
    EXPECT_EQ(child.out(), dialogue(zero));
    EXPECT_EQ(child.err(), "");
}

const std::vector<Source> sources = {
    {"closed", Stdio::closed()},
#ifdef _WIN32
    {"nul", Stdio::file("NUL")},
#else
    {"dev_null", Stdio::file("/dev/null")},
    {"dev_zero", Stdio::file("/dev/zero")},
#endif
};

INSTANTIATE_TEST_SUITE_P(Sources, UnreadableInput, ::testing::ValuesIn(sources),
                         ::testing::PrintToStringParamName());

Stdio stdio_of(const Sink& sink)
{
    return sink.kind == Sink::Kind::closed ? Stdio::closed() : Stdio::file(sink.path);
}

class UnwritableOutput : public ::testing::TestWithParam<Sink> {};

// The dialogue is lost, or written where nothing keeps it; the program
// neither crashes nor complains.
TEST_P(UnwritableOutput, StillExitsWith0)
{
    const Stdio out = stdio_of(GetParam());
    if (out.path == "/dev/full" && !std::filesystem::exists(out.path)) {
        GTEST_SKIP() << "this system has no " << out.path; // macOS has no /dev/full
    }
    Child child(program(), Stdio::pipe(), out, test_limits());
    ASSERT_TRUE(child.send("5\n"));
    child.close_input();
    EXPECT_TRUE(exited_with_0(child.finish()));
    EXPECT_EQ(child.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Sinks, UnwritableOutput, ::testing::ValuesIn(sinks()),
                         [](const ::testing::TestParamInfo<Sink>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace sign_check
