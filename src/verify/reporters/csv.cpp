// A row for each learner, for a gradebook.

#include "reporters/parts.hpp"

namespace sign_check::verify {
namespace {

// A field as RFC 4180 has it, in quotes when it holds a comma, a quote or a
// line end; and never a formula: a spreadsheet takes a field that starts
// with = + - @ for one, blanks before it too, so such a field starts with '.
std::string csv_field(const std::string& text)
{
    std::string guarded =
        !text.empty() && std::string_view(" \t\r\n=+-@").find(text.front()) != std::string::npos
            ? "'" + text
            : text;
    if (guarded.find_first_of(",\"\r\n") == std::string::npos) {
        return guarded;
    }
    std::string out = "\"";
    for (const char c : guarded) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

} // namespace

// One row per learner, as a gradebook imports it: the learner's name as it
// is (its tabs and line ends too, in quotes; escaped only where it is not
// UTF-8 or would show otherwise than it is), the feedback on one line.
void write_csv(std::ostream& os, const Checked& checked)
{
    os << "student,score,max_score,result,feedback\r\n";
    for (const Report& report : checked.reports) {
        std::string feedback;
        for (const std::string& part :
             {name_note(report), carried_note(report), feedback_line(report)}) {
            if (!part.empty()) {
                feedback += (feedback.empty() ? "" : "; ") + part;
            }
        }
        os << csv_field(escaped_text(report.student, "\t\r\n")) << ',' << number_text(report.score)
           << ',' << number_text(report.max_score) << ',' << result_name(report.result) << ','
           << csv_field(terminal_safe(feedback)) << "\r\n";
    }
}

} // namespace sign_check::verify
