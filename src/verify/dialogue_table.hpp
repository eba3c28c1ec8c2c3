// What sign-check's dialogue is: what it says, and every way it is tried
// (inputs through a pipe, typings with input held open, files shared with
// the next reader, huge inputs, output that cannot be written) with what
// each must get.  sign-check-verify and the program's own tests both judge
// a program by this one table.
#pragma once

#include <array>
#include <cstddef>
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
    // The group a teacher would name it by (one of groups()); empty for the
    // inputs with no number, which the dialogue's points do not cover.
    const char* group;
    // No number comes before the end of input, so the read stores nothing
    // and the verdict is that of num's starting value: sign-check starts it
    // at 0, another program may start it elsewhere.
    bool no_number = false;
};

const std::vector<Case>& cases();

// What the dialogue's points are shared among: each group of the cases
// (Case::group), and the texts themselves (title, prompt, verdict lines as
// written, texts_group).  A program earns a group's share when every run
// in it gives the right dialogue.
struct Group {
    const char* name;
    const char* shown; // in words, for --help and the reports
    double points;     // its share of the dialogue's points, by default
};
const std::vector<Group>& groups();
// The group of that name; nullptr for none.
const Group* group_named(std::string_view name);
inline constexpr const char* texts_group = "texts";

// Typed in two goes with input held open: the first leaves the program
// waiting, the second ends the number, and the program answers without
// waiting for end of input.  The number ends at a line end, or (a stronger
// promise) at any character that cannot go on the number.
struct Typing {
    const char* name;
    std::string_view first;
    std::string_view then;
    std::string_view verdict;
    bool ends_at_line = true;
};
const std::vector<Typing>& typings();

// A regular file as standard input, shared with whoever reads next: the
// program reads no further than the end of its number.
struct Leftover {
    const char* name;
    std::string_view contents;
    std::string_view verdict;
    long offset; // where the file is left: just past the number
};
const std::vector<Leftover>& leftovers();

// head, then unit repeated until it makes up size bytes, then tail: far
// larger than any buffer, for flat memory.
struct Huge {
    const char* name;
    std::string_view head;
    std::string_view unit;
    std::size_t size;
    std::string_view tail;
    std::string_view verdict;
    const char* shown; // in words, for a report
};
const std::vector<Huge>& huges();
// The two that sign-check-verify gives: digits, and white space.
const Huge& huge_digits();
const Huge& huge_white_space();

// Standard output that keeps nothing or cannot be written: the program
// still ends with exit status 0.
struct Sink {
    enum class Kind { closed, null_device, full_device };
    const char* name;
    Kind kind;
    const char* path; // of the device, for the null and full devices
};
const std::vector<Sink>& sinks();

// The program's text with each "\n" written as line_end ("\n", or "\r\n" as
// a Windows program writes it to standard output in text mode).
std::string as_written(std::string_view text, std::string_view line_end);

} // namespace sign_check
