// A user at the other end: standard input stays open, and the program has to
// show its prompt, wait for the number and answer as soon as the number ends.

#include "child_process.hpp"
#include "dialogue.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check {
namespace {

using namespace std::chrono_literals;

// How long "keeps waiting" is watched for.
constexpr auto a_while = 300ms;

bool greeting_shown(const std::string& out)
{
    return out.size() >= greeting().size();
}

bool more_than_greeting(const std::string& out)
{
    return out.size() > greeting().size();
}

TEST(Prompt, IsShownBeforeTheProgramWaitsForInput)
{
    Child child(program(), Stdio::pipe(), Stdio::pipe(), test_limits());
    EXPECT_TRUE(child.read_until(greeting_shown));
    EXPECT_EQ(child.out(), greeting());
    EXPECT_TRUE(child.running());

    child.close_input();
    EXPECT_TRUE(exited_with_0(child.finish()));
    EXPECT_EQ(child.out(), dialogue(zero));
}

// Typed in two goes (the dialogue's table): the first leaves the program
// waiting, the second ends the number, and the program answers without
// waiting for end of input.
class Interactive : public ::testing::TestWithParam<Typing> {};

TEST_P(Interactive, AnswersAsSoonAsTheNumberEnds)
{
    Child child(program(), Stdio::pipe(), Stdio::pipe(), test_limits());
    ASSERT_TRUE(child.send(GetParam().first));
    // However long the program takes to start, it then keeps waiting.
    EXPECT_TRUE(child.read_until(greeting_shown));
    EXPECT_FALSE(child.read_until(more_than_greeting, a_while));
    EXPECT_EQ(child.out(), greeting());
    ASSERT_TRUE(child.running());

    ASSERT_TRUE(child.send(GetParam().then));
    EXPECT_TRUE(exited_with_0(child.finish())); // standard input is still open
    EXPECT_EQ(child.out(), dialogue(GetParam().verdict));
    EXPECT_EQ(child.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Typings, Interactive, ::testing::ValuesIn(typings()),
                         [](const ::testing::TestParamInfo<Typing>& param) {
                             return std::string(param.param.name);
                         });

#ifdef _WIN32
TEST(Terminal, ShowsTheDialogue)
{
    GTEST_SKIP() << "needs a POSIX pseudo-terminal";
}
#else
// At a terminal: the terminal echoes what is typed and turns each line end
// the program writes into carriage return and line feed.
struct Screen {
    const char* name;
    std::string_view keys; // typed once the prompt is on the screen
    std::string_view screen;
};

std::ostream& operator<<(std::ostream& os, const Screen& screen)
{
    return os << screen.name;
}

const std::vector<Screen> screens = {
    {"number_and_enter", "-12\r",
     "Working with Decision Structures: If-Else logic\r\n"
     "\r\n"
     "Enter a number: -12\r\n"
     "You entered a negative number\r\n"},
    {"empty_lines_first", "\r\r   5\r",
     "Working with Decision Structures: If-Else logic\r\n"
     "\r\n"
     "Enter a number: \r\n"
     "\r\n"
     "   5\r\n"
     "You entered a positive number\r\n"},
    // Linux's terminal echoes nothing for the end-of-file key; the BSD
    // terminal of macOS echoes it like any other character typed, and with
    // ECHOCTL off that is the byte itself.
    {"end_of_input_key", "\x04",
     "Working with Decision Structures: If-Else logic\r\n"
     "\r\n"
#ifdef __APPLE__
     "Enter a number: \x04"
     "You entered zero\r\n"},
#else
     "Enter a number: You entered zero\r\n"},
#endif
    // A control character is echoed as it is, not as ^A.
    {"control_character_first",
     "\x01"
     "5\r",
     "Working with Decision Structures: If-Else logic\r\n"
     "\r\n"
     "Enter a number: \x01"
     "5\r\n"
     "You entered zero\r\n"},
};

class Terminal : public ::testing::TestWithParam<Screen> {};

TEST_P(Terminal, ShowsTheDialogue)
{
    Child child(program(), Child::Terminal{}, test_limits());
    const std::string_view shown = GetParam().screen;
    const auto prompt_shown = [](const std::string& out) {
        return out.size() >= prompt.size() &&
               out.compare(out.size() - prompt.size(), prompt.size(), prompt) == 0;
    };
    ASSERT_TRUE(child.read_until(prompt_shown)) << child.out();
    ASSERT_TRUE(child.send(GetParam().keys));
    child.read_until([&](const std::string& out) { return out.size() >= shown.size(); });
    EXPECT_TRUE(exited_with_0(child.finish()));
    EXPECT_EQ(child.out(), shown);
}

INSTANTIATE_TEST_SUITE_P(Screens, Terminal, ::testing::ValuesIn(screens),
                         ::testing::PrintToStringParamName());
#endif

} // namespace
} // namespace sign_check
