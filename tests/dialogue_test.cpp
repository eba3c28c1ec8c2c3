// The whole output and the exit status for one answer given through a pipe,
// followed by end of input.

#include "child_process.hpp"
#include "dialogue.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string_view>
#include <vector>

namespace sign_check {
namespace {

struct Answer {
    const char* name;
    std::string_view input;
    std::string_view verdict;
};

std::ostream& operator<<(std::ostream& os, const Answer& answer)
{
    return os << answer.name;
}

const std::vector<Answer> answers = {
    // The forms of zero.
    {"zero", "0\n", zero},
    {"minus_zero", "-0\n", zero},
    {"plus_zero", "+0\n", zero},
    {"zeros", "000\n", zero},
    // Signs.
    {"one", "1\n", positive},
    {"plus_five", "+5\n", positive},
    {"minus_one", "-1\n", negative},
    {"no_newline", "-12", negative},
    // The ends of the range, and beyond them: a number out of range is read
    // as the nearer end, so it keeps its sign.
    {"int_max", "2147483647\n", positive},
    {"int_min", "-2147483648\n", negative},
    {"just_above_int_max", "2147483648\n", positive},
    {"just_below_int_min", "-2147483649\n", negative},
    {"far_above_int_max", "99999999999999999999999999\n", positive},
    {"far_below_int_min", "-99999999999999999999999999\n", negative},
    // White space before the number is skipped, every kind of it.
    {"blank_lines_then_blanks", "\n\n   -7\n", negative},
    {"every_white_space_kind", " \t\n\v\f\r42\n", positive},
    // Whatever follows the number is left unread.
    {"letters_after", "42abc", positive},
    {"second_number_after_negative", "-3 7\n", negative},
    {"second_number_after_zero", "0 5\n", zero},
    // Decimal only: no octal, no hexadecimal.
    {"leading_zero_then_8", "08\n", positive},
    {"minus_leading_zero_then_9", "-09\n", negative},
    {"hex_prefix", "0x1F\n", zero},
    {"minus_hex_prefix", "-0x1F\n", zero},
    // Fractions stop at the point.
    {"fraction", "3.9\n", positive},
    {"negative_fraction_of_zero", "-0.5\n", zero},
    {"positive_fraction_of_zero", "0.5\n", zero},
    {"point_first", ".5\n", zero},
    // Nothing that can be read as a number: no message, the zero verdict.
    {"letters", "abc\n", zero},
    {"lone_minus", "-\n", zero},
    {"lone_plus", "+\n", zero},
    {"sign_then_blank", "- 5\n", zero},
    {"two_signs", "--1\n", zero},
    {"white_space_only", " \n\t\n", zero},
    {"empty", "", zero},
};

class Dialogue : public ::testing::TestWithParam<Answer> {};

TEST_P(Dialogue, WritesTitlePromptAndOneVerdict)
{
    const RunResult result = run(program(), GetParam().input);
    EXPECT_EQ(result.out, dialogue(GetParam().verdict));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with_0(result.exit));
}

INSTANTIATE_TEST_SUITE_P(Answers, Dialogue, ::testing::ValuesIn(answers),
                         ::testing::PrintToStringParamName());

} // namespace
} // namespace sign_check
