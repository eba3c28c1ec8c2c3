// What sign-check-verify writes about the programs it checked: text for a
// person, JSON, CSV for a gradebook, JUnit XML for CI systems.
#pragma once

#include "model.hpp"

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sign_check::verify {

enum class Format { text, json, csv, junit, gradescope, prairielearn, github_classroom, tap, html };

// How much of each finding a learner is shown: full, the input, expected
// and actual texts; inputs, the input and what the program wrote, not the
// expected text; verdicts, only which check failed and its brief.
enum class Show { full, inputs, verdicts };

// What one check of a class found: each program's report, and the wall time
// of it all.
struct Checked {
    std::vector<Report> reports;
    double seconds = 0;
    std::string containment; // how the runs were contained, in one line (Containment::text())
    Show show = Show::full;
    // What the class page says of the check itself: when (a UTC date and
    // time), by which version, with which options (--jobs not among them,
    // which changes nothing in a report).
    std::string date;
    std::string version;
    std::string options;
};

// One format: its name for --format, and how it is written.  Colour applies
// to text only.
struct Reporter {
    const char* name;
    Format format;
    void (*write)(std::ostream& os, const Checked& checked, bool colour);
};
const std::vector<Reporter>& reporters();

void write_report(std::ostream& os, const Checked& checked, Format format, bool colour);

// The code point of the valid UTF-8 sequence at text[at] and its length
// (no overlong form, no surrogate); length 0 where the byte starts none.
std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at);

// Whether a code point reorders the text around it on the screen (Unicode's
// explicit directional marks, embeddings, overrides and isolates), so that a
// line would read otherwise than its bytes go.
bool reorders_text(char32_t point);

// Text from a program or a learner's name made safe to show: control
// characters and bytes that are not UTF-8 as escapes (\x1B, \n), and the
// characters that would make a line read otherwise than its bytes go
// (directional overrides, isolates and marks, U+202E) or that XML cannot
// hold (U+FFFE, U+FFFF) as \u202E; the rest as it is.  The ASCII
// characters in kept (line ends, say) are kept as they are.
std::string escaped_text(std::string_view text, std::string_view kept);

// escaped_text with nothing kept: one line, for a terminal.
std::string terminal_safe(std::string_view text);

// What a report says of a learner whose name another learner's work has
// too, so told apart (Report::shared_name): which work this is and the name
// it is reported by; empty for any other.
std::string name_note(const Report& report);

// What a report says of a learner not checked again (--only-failed), whose
// report is the earlier one's (Report::carried_from); empty for any other.
std::string carried_note(const Report& report);

// Bytes as a quoted line with blanks, tabs, CRs and newlines made visible,
// and a marker line below the first byte where it differs from other, when
// it does.  Long texts are cut to a window around that byte.
struct Shown {
    std::string line;
    std::size_t marker_column = 0; // 0: no marker
};
Shown show_bytes(std::string_view bytes, std::string_view other);

// A score as a gradebook takes it: 85, 85.5 (scores are in tenths).
std::string number_text(double value);

// One byte as show_bytes shows it: a blank as a middle dot, a control or a
// byte past ASCII as an escape (\n, \x1B), a quote or backslash escaped.
std::string visible_byte(unsigned char byte);

// A few words for each distinct fault, comma-separated.
std::string summary(const Report& report);

// The feedback of one line: the summary, or what the compiler said first.
std::string feedback_line(const Report& report);

// The reports of an earlier --format=json report, as they were; throws
// std::runtime_error, naming name, for anything else.
std::vector<Report> read_json_report(std::istream& in, const std::string& name);

} // namespace sign_check::verify
