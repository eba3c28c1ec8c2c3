#include "reporters/parts.hpp"

#include "check.hpp"
#include "html.hpp"

#include <algorithm>
#include <functional>

namespace sign_check::verify {
namespace {

std::string description_of(const std::string& check)
{
    const auto& checks = registry();
    const auto known = std::find_if(checks.begin(), checks.end(),
                                    [&check](const Check* c) { return check == c->name; });
    return known != checks.end() ? std::string((*known)->description) : std::string();
}

// The lines of err that are shown, each with its line end, each put through
// show; the lines left out as one gap.
std::vector<std::string> shown_lines(std::string_view err,
                                     const std::function<std::string(std::string_view)>& show,
                                     const std::string& gap)
{
    constexpr std::size_t each_end = 3;
    std::vector<std::string_view> lines;
    while (!err.empty()) {
        const std::size_t end = std::min(err.find('\n'), err.size() - 1) + 1;
        lines.push_back(err.substr(0, end));
        err.remove_prefix(end);
    }
    std::vector<std::string> shown;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines.size() > 2 * each_end + 1 && i == each_end) {
            shown.push_back(gap);
            i = lines.size() - each_end;
        }
        shown.push_back(show(lines[i]));
    }
    return shown;
}

} // namespace

std::string error_lines(std::string_view err, const std::string& indent)
{
    std::string text;
    for (const std::string& line : shown_lines(
             err, [](std::string_view line) { return show_bytes(line, line).line; }, "...")) {
        if (!text.empty()) {
            text += "\n" + indent;
        }
        text += line;
    }
    return text;
}

std::string error_lines_html(std::string_view err)
{
    std::string html;
    for (const std::string& line : shown_lines(
             err,
             [](std::string_view line) {
                 const std::string shown = html_shown(line, line);
                 return shown.back() == '\n' ? shown : shown + "\n";
             },
             "...\n")) {
        html += line;
    }
    return html;
}

bool not_judged(const Report& report)
{
    return report.result == Result::does_not_compile || report.result == Result::error ||
           (report.checks_run.empty() && report.skipped.empty() && !report.findings.empty());
}

std::string not_judged_brief(const Report& report)
{
    if (report.result == Result::does_not_compile) {
        return "does not compile";
    }
    return report.findings.empty() ? "cannot be checked"
                                   : terminal_safe(report.findings.front().brief);
}

std::string not_judged_reason(const Report& report)
{
    if (report.result == Result::does_not_compile) {
        return "It does not compile.";
    }
    std::string reason;
    for (const Finding& finding : report.findings) {
        if (!reason.empty()) {
            reason += ' ';
        }
        reason += terminal_safe(finding.message);
    }
    return reason.empty() ? "It could not be checked." : reason;
}

std::vector<CheckOutcome> check_outcomes(const Report& report)
{
    std::vector<CheckOutcome> outcomes;
    if (not_judged(report)) {
        return outcomes;
    }
    for (const std::string& check : report.checks_run) {
        CheckOutcome outcome;
        outcome.check = check;
        outcome.description = description_of(check);
        for (const Finding& finding : report.findings) {
            if (finding.check == check) {
                outcome.findings.push_back(&finding);
            }
        }
        outcome.state =
            outcome.findings.empty() ? CheckOutcome::State::passed : CheckOutcome::State::failed;
        const auto scored =
            std::find_if(report.scores.begin(), report.scores.end(),
                         [&check](const CheckScore& s) { return s.check == check; });
        if (scored != report.scores.end()) {
            outcome.points = scored->points;
            outcome.max_points = scored->max_points;
        }
        outcomes.push_back(std::move(outcome));
    }
    for (const std::string& check : report.skipped) {
        CheckOutcome outcome;
        outcome.check = check;
        outcome.description = description_of(check);
        outcome.state = CheckOutcome::State::skipped;
        outcomes.push_back(std::move(outcome));
    }
    return outcomes;
}

std::string finding_headline(const Finding& finding, Show show)
{
    if (show == Show::verdicts) {
        return terminal_safe(finding.brief);
    }
    std::string text = terminal_safe(finding.message);
    if (finding.runs > 1) {
        text += " (" + std::to_string(finding.runs) + " runs)";
    }
    return text;
}

std::string finding_details(const Finding& finding, Show show, const std::string& indent)
{
    if (show == Show::verdicts) {
        return {};
    }
    std::string text;
    const auto line = [&text, &indent](const char* label, const std::string& value) {
        text += indent + label + value + "\n";
    };
    if (finding.input) {
        const bool described = !finding.input->empty() && finding.input->front() == '(';
        line("input:    ", described ? terminal_safe(*finding.input)
                                     : show_bytes(*finding.input, *finding.input).line);
    }
    if (finding.expected && finding.actual && show == Show::full) {
        const Shown actual = show_bytes(*finding.actual, *finding.expected);
        line("expected: ", show_bytes(*finding.expected, *finding.actual).line);
        line("actual:   ", actual.line);
        if (actual.marker_column > 0) {
            line(std::string(10 + actual.marker_column - 1, ' ').c_str(), "^ first difference");
        }
    } else if (finding.actual) {
        line("actual:   ", show_bytes(*finding.actual, *finding.actual).line);
    }
    if (!finding.ending.empty()) {
        line("ended:    ", terminal_safe(finding.ending));
    }
    if (!finding.err.empty()) {
        line("stderr:   ", error_lines(finding.err, indent + std::string(10, ' ')));
    }
    if (!finding.hint.empty()) {
        line("hint:     ", terminal_safe(finding.hint));
    }
    return text;
}

std::string safe_lines(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        out += terminal_safe(text.substr(0, end)) + (end < text.size() ? "\n" : "");
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return out;
}

std::string md_fenced(const std::string& text)
{
    std::size_t longest = 0;
    std::size_t streak = 0;
    for (const char c : text) {
        streak = c == '`' ? streak + 1 : 0;
        longest = std::max(longest, streak);
    }
    const std::string fence(std::max<std::size_t>(3, longest + 1), '`');
    return fence + "\n" + text + (text.empty() || text.back() == '\n' ? "" : "\n") + fence + "\n";
}

} // namespace sign_check::verify
