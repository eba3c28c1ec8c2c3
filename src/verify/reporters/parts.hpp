// What the reporters share: a report seen check by check, a finding's
// details as much of them as --show lets a learner see, the few texts that
// shown.cpp keeps for several formats, and the writers themselves, which
// registry.cpp's reporters() lists.
#pragma once

#include "report.hpp"

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check::verify {

// One check of one program: whether it passed, failed or was left out, what
// it is worth and got, and the findings of it.
struct CheckOutcome {
    enum class State { passed, failed, skipped };
    std::string check;
    std::string description;
    State state = State::passed;
    double points = 0;
    double max_points = 0;
    std::vector<const Finding*> findings;
};

// Every check run, then every check left out, in the order of the registry;
// nothing for a program that was not judged (see not_judged).
std::vector<CheckOutcome> check_outcomes(const Report& report);

// A program that does not compile, or that could not be run or checked at
// all (nothing to check in its folder, say): no check judged it.
bool not_judged(const Report& report);

// Why, in a few words.
std::string not_judged_brief(const Report& report);

// Why, in a sentence, and the compiler's first error lines (empty if none).
std::string not_judged_reason(const Report& report);

// A finding's message, or with --show=verdicts only its few words.
std::string finding_headline(const Finding& finding, Show show);

// The lines under a finding's message, as the text report has them (input,
// expected, actual with a marker under the first difference, how it ended,
// standard error, hint), each after indent, every byte from a program made
// visible; with --show=inputs no expected text (nor the marker, which would
// tell it), with --show=verdicts nothing.
std::string finding_details(const Finding& finding, Show show, const std::string& indent);

// Standard error as the reports show it: every line when it has at most
// seven, else its first three and its last three (a crash's last line says
// what went wrong) with "..." between.  As text, each line as show_bytes
// shows it, the next after a line end and indent; for a page's <pre>, as
// html_shown shows it.
std::string error_lines(std::string_view err, const std::string& indent);
std::string error_lines_html(std::string_view err);

// Text of several lines, each made safe as terminal_safe makes it, the
// line ends kept.
std::string safe_lines(std::string_view text);

// A Markdown code block around text, its fence longer than any run of
// backticks in it.
std::string md_fenced(const std::string& text);

// A result as JSON and CSV name it: pass, fail, does_not_compile, error.
const char* result_name(Result result);

// Seconds to the hundredth: 1.25.
std::string seconds_text(double seconds);

// The length of the valid UTF-8 sequence at text[at] that is not a control
// character (C1 controls are written in two bytes); 0 if there is none.
std::size_t utf8_length(std::string_view text, std::size_t at);

// Whether every byte of text is in such a sequence.
bool valid_utf8(std::string_view text);

void write_text(std::ostream& os, const Checked& checked, bool colour);
void write_json(std::ostream& os, const Checked& checked);
void write_csv(std::ostream& os, const Checked& checked);
void write_junit(std::ostream& os, const Checked& checked);
void write_gradescope(std::ostream& os, const Checked& checked);
void write_prairielearn(std::ostream& os, const Checked& checked);
void write_github_classroom(std::ostream& os, const Checked& checked);
void write_tap(std::ostream& os, const Checked& checked);
void write_html(std::ostream& os, const Checked& checked);

} // namespace sign_check::verify
