// The report for a person at a terminal: a line for each learner, then
// the findings of each that did not pass, colour where asked.

#include "reporters/parts.hpp"

#include <algorithm>

namespace sign_check::verify {
namespace {

const char* result_word(Result result)
{
    switch (result) {
    case Result::pass:
        return "PASS";
    case Result::fail:
    case Result::does_not_compile:
        return "FAIL";
    case Result::error:
        return "ERROR";
    }
    return "?";
}

std::string paint(Result result, bool colour)
{
    std::string word = result_word(result);
    if (!colour) {
        return word;
    }
    const char* code = result == Result::pass ? "32" : result == Result::fail ? "31" : "33";
    return "\x1b[1;" + std::string(code) + "m" + word + "\x1b[0m";
}

void write_finding(std::ostream& os, const Finding& finding, std::size_t n)
{
    os << "  " << n << ". " << terminal_safe(finding.message);
    if (finding.runs > 1) {
        os << " (" << finding.runs << " runs)";
    }
    os << " [" << finding.check << "]\n";
    const std::string indent = "     ";
    if (finding.input) {
        const bool described = !finding.input->empty() && finding.input->front() == '(';
        os << indent << "input:    "
           << (described ? *finding.input : show_bytes(*finding.input, *finding.input).line)
           << '\n';
    }
    if (finding.expected && finding.actual) {
        const Shown expected = show_bytes(*finding.expected, *finding.actual);
        const Shown actual = show_bytes(*finding.actual, *finding.expected);
        os << indent << "expected: " << expected.line << '\n';
        os << indent << "actual:   " << actual.line << '\n';
        if (actual.marker_column > 0) {
            os << indent << std::string(10 + actual.marker_column - 1, ' ')
               << "^ first difference\n";
        }
    } else if (finding.actual) {
        os << indent << "actual:   " << show_bytes(*finding.actual, *finding.actual).line << '\n';
    }
    if (!finding.ending.empty()) {
        os << indent << "ended:    " << terminal_safe(finding.ending) << '\n';
    }
    if (!finding.err.empty()) {
        os << indent << "stderr:   " << error_lines(finding.err, indent + std::string(10, ' '))
           << '\n';
    }
    if (!finding.hint.empty()) {
        os << indent << "hint:     " << terminal_safe(finding.hint) << '\n';
    }
}

// What a compiler said, a line at a time, indented.
void write_compiler_lines(std::ostream& os, const char* label, const std::string& lines)
{
    if (lines.empty()) {
        return;
    }
    if (*label != '\0') {
        os << "     " << label << ":\n";
    }
    std::size_t from = 0;
    while (from < lines.size()) {
        const std::size_t end = std::min(lines.find('\n', from), lines.size());
        os << "       " << terminal_safe(lines.substr(from, end - from)) << '\n';
        from = end + 1;
    }
}

} // namespace

void write_text(std::ostream& os, const Checked& checked, bool colour)
{
    const std::vector<Report>& reports = checked.reports;
    os << "runs contained: " << checked.containment << "\n\n";
    std::vector<std::string> names;
    std::size_t width = 0;
    std::vector<std::string> scores;
    std::size_t score_width = 0;
    for (const Report& report : reports) {
        names.push_back(terminal_safe(report.student.empty() ? report.program : report.student));
        width = std::max(width, names.back().size());
        scores.push_back(number_text(report.score) + "/" + number_text(report.max_score));
        score_width = std::max(score_width, scores.back().size());
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& report = reports[i];
        const std::string word = result_word(report.result);
        os << names[i] << std::string(width - names[i].size() + 2, ' ')
           << paint(report.result, colour) << std::string(7 - word.size(), ' ') << scores[i]
           << std::string(score_width - scores[i].size() + 2, ' ');
        const std::string words = terminal_safe(summary(report));
        if (!words.empty()) {
            os << words << "  ";
        }
        os << seconds_text(report.seconds) << " s\n";
    }
    const char* before = "\n";
    for (const Report& report : reports) {
        if (!report.shared_name.empty()) {
            os << before << "name: " << terminal_safe(name_note(report)) << '\n';
            before = "";
        }
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (!reports[i].carried_from.empty()) {
            os << before << names[i] << ": " << terminal_safe(carried_note(reports[i])) << '\n';
            before = "";
        }
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const Report& report = reports[i];
        if (report.result == Result::pass) {
            continue;
        }
        os << '\n'
           << names[i] << " (" << terminal_safe(report.program)
           << "): " << paint(report.result, colour) << '\n';
        std::size_t n = 0;
        for (const Finding& finding : report.findings) {
            write_finding(os, finding, ++n);
        }
        write_compiler_lines(os, "compiler", report.compile_errors);
    }
    for (std::size_t i = 0; i < reports.size(); ++i) {
        if (!reports[i].compile_warnings.empty()) {
            os << '\n' << names[i] << ": compiler warnings (a note, worth no points)\n";
            write_compiler_lines(os, "", reports[i].compile_warnings);
        }
    }
}

} // namespace sign_check::verify
