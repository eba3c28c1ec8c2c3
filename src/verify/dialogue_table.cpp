#include "dialogue_table.hpp"

#include <algorithm>

namespace sign_check {

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = {
        // The forms of zero.
        {"zero", "0\n", zero, "zero"},
        {"minus_zero", "-0\n", zero, "zero"},
        {"plus_zero", "+0\n", zero, "zero"},
        {"zeros", "000\n", zero, "zero"},
        // Signs.
        {"one", "1\n", positive, "positive"},
        {"plus_five", "+5\n", positive, "positive"},
        {"minus_one", "-1\n", negative, "negative"},
        {"no_newline", "-12", negative, "no-newline"},
        // The ends of the range, and beyond them: a number out of range is
        // read as the nearer end, so it keeps its sign.
        {"int_max", "2147483647\n", positive, "range-ends"},
        {"int_min", "-2147483648\n", negative, "range-ends"},
        {"just_above_int_max", "2147483648\n", positive, "beyond-range"},
        {"just_below_int_min", "-2147483649\n", negative, "beyond-range"},
        {"far_above_int_max", "99999999999999999999999999\n", positive, "beyond-range"},
        {"far_below_int_min", "-99999999999999999999999999\n", negative, "beyond-range"},
        // White space before the number is skipped, every kind of it.
        {"blank_lines_then_blanks", "\n\n   -7\n", negative, "white-space"},
        {"every_white_space_kind", " \t\n\v\f\r42\n", positive, "white-space"},
        // Whatever follows the number is left unread.
        {"letters_after", "42abc", positive, "text-after"},
        {"second_number_after_negative", "-3 7\n", negative, "text-after"},
        {"second_number_after_zero", "0 5\n", zero, "text-after"},
        // Decimal only: no octal, no hexadecimal.
        {"leading_zero_then_8", "08\n", positive, "decimal"},
        {"ten_with_leading_zero", "010\n", positive, "decimal"},
        {"minus_leading_zero_then_9", "-09\n", negative, "decimal"},
        {"hex_prefix", "0x1F\n", zero, "decimal"},
        {"minus_hex_prefix", "-0x1F\n", zero, "decimal"},
        // Fractions stop at the point.
        {"fraction", "3.9\n", positive, "fractions"},
        {"negative_fraction_of_zero", "-0.5\n", zero, "fractions"},
        {"positive_fraction_of_zero", "0.5\n", zero, "fractions"},
        {"point_first", ".5\n", zero, "fractions"},
        // Not a number: the read fails and stores 0, the zero verdict.
        {"letters", "abc\n", zero, "not-a-number"},
        {"lone_minus", "-\n", zero, "not-a-number"},
        {"lone_plus", "+\n", zero, "not-a-number"},
        {"sign_then_blank", "- 5\n", zero, "not-a-number"},
        {"two_signs", "--1\n", zero, "not-a-number"},
        // End of input before any number: nothing is stored.
        {"white_space_only", " \n\t\n", zero, "", true},
        {"blank_lines_only", "\n\n\n", zero, "", true},
        {"empty", "", zero, "", true},
    };
    return table;
}

const std::vector<Group>& groups()
{
    // The decision carries 40 of the 45 points, the texts as written 5.
    static const std::vector<Group> table = {
        {"zero", "zero, in any form", 4},
        {"positive", "positive numbers", 4},
        {"negative", "negative numbers", 4},
        {"no-newline", "no line end after the number", 3},
        {"range-ends", "the ends of int's range", 4},
        {"beyond-range", "numbers beyond int's range", 4},
        {"white-space", "white space before the number", 4},
        {"text-after", "text after the number", 4},
        {"decimal", "leading zeros and 0x (decimal only)", 3},
        {"fractions", "fractions", 3},
        {"not-a-number", "no number where one should be", 3},
        {texts_group, "the title, prompt and verdict lines as written", 5},
    };
    return table;
}

const Group* group_named(std::string_view name)
{
    const auto& all = groups();
    const auto found = std::find_if(all.begin(), all.end(),
                                    [name](const Group& group) { return name == group.name; });
    return found == all.end() ? nullptr : &*found;
}

const std::vector<Typing>& typings()
{
    static const std::vector<Typing> table = {
        {"number_and_enter", "", "42\n", positive},
        {"blank_lines_and_blanks_first", "\n\n   \t\n", "-7\n", negative},
        {"digits_may_go_on", "12", "3\n", positive},
        {"sign_waits_for_digits", "-", "3\n", negative},
        {"number_then_letter", "", "42x", positive, false},
        {"number_then_blank", "", "-8 ", negative, false},
        {"zero_then_tab", "", "0\t", zero, false},
    };
    return table;
}

const std::vector<Leftover>& leftovers()
{
    static const std::vector<Leftover> table = {
        {"number_then_more", "5-3\n", positive, 1},
        {"white_space_number_letters", "  -12abc", negative, 5},
        // Nothing read as a number: the file is left where it was.
        {"no_number", "abc", zero, 0},
    };
    return table;
}

namespace {
constexpr std::size_t mib = std::size_t{1024} * 1024;
constexpr std::size_t hundred_million = 100'000'000;
} // namespace

const std::vector<Huge>& huges()
{
    static const std::vector<Huge> table = {
        {"leading_zeros_then_digit", "", "0", hundred_million, "5\n", positive,
         "100 million zeros, then 5"},
        {"white_space_then_number", "", " \t\n\v\f\r", 100 * mib, "-7\n", negative,
         "100 MiB of white space, then -7"},
        {"all_zeros", "", "0", hundred_million, "\n", zero, "100 million zeros"},
        {"negative_far_out_of_range", "-", "9", hundred_million, "", negative,
         "a minus and 100 million nines"},
    };
    return table;
}

const Huge& huge_digits()
{
    return huges()[0];
}

const Huge& huge_white_space()
{
    return huges()[1];
}

const std::vector<Sink>& sinks()
{
    static const std::vector<Sink> table = {
        {"closed", Sink::Kind::closed, ""},
#ifdef _WIN32
        {"nul", Sink::Kind::null_device, "NUL"},
#else
        {"dev_null", Sink::Kind::null_device, "/dev/null"},
        {"dev_full", Sink::Kind::full_device, "/dev/full"},
#endif
    };
    return table;
}

std::string as_written(std::string_view text, std::string_view line_end)
{
    std::string written;
    for (const char c : text) {
        if (c == '\n') {
            written.append(line_end);
        } else {
            written.push_back(c);
        }
    }
    return written;
}

} // namespace sign_check
