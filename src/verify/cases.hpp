// What sign-check says, and the inputs it is checked on with the verdict
// that each must get.  sign-check-verify and the test suite both judge a
// program by this one table.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check {

inline constexpr std::string_view title = "Working with Decision Structures: If-Else logic\n\n";
inline constexpr std::string_view prompt = "Enter a number: ";
inline constexpr std::string_view negative = "You entered a negative number\n";
inline constexpr std::string_view zero = "You entered zero\n";
inline constexpr std::string_view positive = "You entered a positive number\n";

static_assert(title.size() == 49 && prompt.size() == 16);
static_assert(negative.size() == 30 && zero.size() == 17 && positive.size() == 30);

// The three verdicts, in the order the program tests for them.
inline constexpr std::array<std::string_view, 3> verdicts = {negative, zero, positive};

// One input given through a pipe, then end of input, and the verdict that
// `std::cin >> num` into an int makes of it.
struct Case {
    const char* name;
    std::string_view input;
    std::string_view verdict;
    // No number comes before the end of input, so the read stores nothing
    // and the verdict is that of num's starting value: sign-check starts it
    // at 0, another program may start it elsewhere.
    bool no_number = false;
};

const std::vector<Case>& cases();

// The program's text with each "\n" written as line_end ("\n", or "\r\n" as
// a Windows program writes it to standard output in text mode).
std::string as_written(std::string_view text, std::string_view line_end);

} // namespace sign_check
