// The class at a glance: one self-contained page (no script, nothing
// fetched) with a table of learners and checks.  Each cell says passed,
// failed or left out by a symbol and a colour, so that it reads without
// colour too; a failed cell opens (<details>) to its findings, the first
// difference marked.  The last row counts the learners who failed each
// check.  Every text from a program, a learner's name too, is escaped.

#include "html.hpp"
#include "report_parts.hpp"

#include <algorithm>
#include <map>

namespace sign_check::verify {
namespace {

// The class names here must match the ones the functions below write into the table, such as pass,
// fail, skip, error and count with none or some; a name changed on one side only loses its colour.
// The raw string ends at the first closing parenthesis followed by a double quote, so the CSS must
// not contain that pair.
constexpr const char* style = R"(
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1a1a1a; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
p.summary { margin: 0 0 1em; }
p.contained { color: #555; font-size: .85em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: .3em .5em; vertical-align: top; }
thead th { background: #eee; font-weight: 600; }
thead th.check { writing-mode: vertical-rl; transform: rotate(180deg); text-align: left; white-space: nowrap; }
th[scope=row] { text-align: left; white-space: nowrap; }
td.score { text-align: right; font-variant-numeric: tabular-nums; font-weight: 600; }
td.pass { background: #e3f3e6; color: #11612a; text-align: center; }
td.fail { background: #fbe3e1; color: #9b1c14; }
td.skip { background: #f1f1f1; color: #666; text-align: center; }
td.error { background: #fff2cc; color: #6b4a00; }
td.count { text-align: center; font-weight: 600; }
td.count.none { color: #11612a; }
td.count.some { color: #9b1c14; }
tfoot th, tfoot td { background: #f6f6f6; border-top: 2px solid #888; }
summary { cursor: pointer; white-space: nowrap; }
.finding { color: #1a1a1a; margin: .4em 0; min-width: 22em; max-width: 46em; }
.finding p { margin: .2em 0; }
pre { margin: .1em 0 .4em; padding: .3em .4em; background: #fff; border: 1px solid #ddd;
      white-space: pre-wrap; word-break: break-all; font-size: .85em; }
mark { background: #ffd54f; color: #000; outline: 1px solid #b8860b; }
.label { font-size: .8em; color: #555; }
)";

// Lines of text, each escaped, the line ends kept.
std::string escaped_lines(const std::string& text)
{
    // Splits at each newline and ends every piece with one, so a last line without a newline gains
    // it: "a\nb" comes out as "a\nb\n", while "a\n" stays as it is because start then lies past
    // the end. Empty text gives empty output.
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += html_escape(std::string_view(text).substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

// Puts shown into the page as it stands, so the caller must have escaped it already.
std::string labelled(const char* label, const std::string& shown)
{
    return std::string("<div class='label'>") + label + "</div><pre>" + shown + "</pre>";
}

std::string finding_html(const Finding& finding, Show show)
{
    std::string html = "<div class='finding'><p>" +
                       html_escape(show == Show::verdicts ? finding.brief : finding.message) +
                       (finding.runs > 1 ? " (" + std::to_string(finding.runs) + " runs)" : "") +
                       "</p>";
    if (show == Show::verdicts) {
        return html + "</div>";
    }
    if (finding.input) {
        const bool described = !finding.input->empty() && finding.input->front() == '(';
        html += labelled("input", described ? html_escape(*finding.input)
                                            : html_shown(*finding.input, *finding.input));
    }
    if (finding.expected && finding.actual && show == Show::full) {
        html += labelled("expected", html_shown(*finding.expected, *finding.actual));
        html += labelled("actual", html_shown(*finding.actual, *finding.expected));
    } else if (finding.actual) {
        html += labelled("actual", html_shown(*finding.actual, *finding.actual));
    }
    if (!finding.ending.empty()) {
        html += labelled("ended", html_escape(finding.ending));
    }
    if (!finding.err.empty()) {
        html += labelled("standard error", error_lines_html(finding.err));
    }
    if (!finding.hint.empty()) {
        html += "<p><b>Hint:</b> " + html_escape(finding.hint) + "</p>";
    }
    return html + "</div>";
}

// Passed and skipped return from the switch at once; only failed goes on to gather findings. The
// symbol and the title carry the verdict along with the colour.
std::string cell(const CheckOutcome& outcome, Show show)
{
    const std::string title = html_escape(outcome.check);
    switch (outcome.state) {
    case CheckOutcome::State::passed:
        return "<td class='pass' title='" + title + ": passed'>\u2713</td>";
    case CheckOutcome::State::skipped:
        return "<td class='skip' title='" + title + ": left out'>\u2013</td>";
    case CheckOutcome::State::failed:
        break;
    }
    std::string briefs;
    std::string findings;
    std::vector<std::string> said;
    for (const Finding* finding : outcome.findings) {
        // Each brief is listed once, in the order first met, but every finding is still written
        // out in full below.
        if (std::find(said.begin(), said.end(), finding->brief) == said.end()) {
            said.push_back(finding->brief);
            briefs += (briefs.empty() ? "" : ", ") + html_escape(finding->brief);
        }
        findings += finding_html(*finding, show);
    }
    // The total appears only when a brief was repeated. Findings with briefs "crash", "wrong sum"
    // and "crash" give "crash, wrong sum (3 faults)"; two with different briefs get no count, as
    // the list already shows both.
    if (outcome.findings.size() > said.size()) {
        briefs += " (" + std::to_string(outcome.findings.size()) + " faults)";
    }
    return "<td class='fail' title='" + title + ": failed'><details><summary>\u2717 " + briefs +
           "</summary>" + findings + "</details></td>";
}

// A learner's row: name, score, and a cell for each check of columns.
void write_row(std::ostream& os, const Report& report, const std::vector<std::string>& columns,
               Show show)
{
    const std::string who = report.student.empty() ? report.program : report.student;
    os << "<tr><th scope='row' title='" << html_escape(report.program) << "'>" << html_escape(who);
    if (!report.carried_from.empty()) {
        os << " <small>(" << html_escape(carried_note(report)) << ")</small>";
    }
    os << "</th><td class='score'>" << number_text(report.score) << "</td>";
    if (not_judged(report)) {
        const std::string what = not_judged_brief(report);
        os << "<td class='error' colspan='" << std::max<std::size_t>(columns.size(), 1)
           << "'><details><summary>\u26A0 " << html_escape(what)
           << "</summary><div class='finding'><p>" << html_escape(not_judged_reason(report))
           << "</p>";
        if (!report.compile_errors.empty()) {
            os << "<pre>" << escaped_lines(report.compile_errors) << "</pre>";
        }
        os << "</div></details></td></tr>\n";
        return;
    }
    const std::vector<CheckOutcome> outcomes = check_outcomes(report);
    for (const std::string& check : columns) {
        const auto found =
            std::find_if(outcomes.begin(), outcomes.end(),
                         [&check](const CheckOutcome& o) { return o.check == check; });
        os << (found == outcomes.end() ? "<td class='skip' title='not run'>\u2013</td>"
                                       : cell(*found, show));
    }
    os << "</tr>\n";
}

} // namespace

// Goes through the reports twice: the heading row and the summary come before the rows, so columns
// and totals must be complete before anything is written.
void write_html(std::ostream& os, const Checked& checked)
{
    // The columns: every check that any program was given or left out, in
    // the order of the reports.
    std::vector<std::string> columns;
    // Both maps are keyed by check name and sort by it, so the order of the columns is kept by the
    // vector alone.
    std::map<std::string, std::string> descriptions;
    std::map<std::string, std::size_t> failed;
    std::size_t all_passed = 0;
    std::size_t some_failed = 0;
    std::size_t unchecked = 0;
    // Each report adds to exactly one of the three totals, so they sum to the number of reports.
    // One that was not judged yields no outcomes, and so adds no column and no failure to the last
    // row.
    for (const Report& report : checked.reports) {
        for (const CheckOutcome& outcome : check_outcomes(report)) {
            // A check takes its column where it is first met: reports with checks a, b and then a,
            // c give a, b, c. The description is stored at the same moment.
            if (std::find(columns.begin(), columns.end(), outcome.check) == columns.end()) {
                columns.push_back(outcome.check);
                descriptions[outcome.check] = outcome.description;
            }
            // Adding 0 for a pass or a skip still creates the entry, so every column has a count.
            // A program counts once per check, however many findings it has there.
            failed[outcome.check] += outcome.state == CheckOutcome::State::failed ? 1U : 0U;
        }
        (not_judged(report) ? unchecked : report.findings.empty() ? all_passed : some_failed)++;
    }
    os << "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'>\n"
       << "<meta name='viewport' content='width=device-width, initial-scale=1'>\n"
       << "<title>sign-check-verify: " << checked.reports.size() << " programs</title>\n"
       << "<style>" << style << "</style>\n</head>\n<body>\n<h1>sign-check-verify</h1>\n"
       << "<p class='summary'>" << checked.reports.size() << " programs: " << all_passed
       << " passed every check, " << some_failed << " failed a check, " << unchecked
       << " could not be checked. Open a failed cell (\u2717) to see what went wrong.</p>\n"
       << "<table>\n<thead>\n<tr><th scope='col'>learner</th><th scope='col'>score</th>";
    for (const std::string& check : columns) {
        os << "<th scope='col' class='check' title='" << html_escape(descriptions[check]) << "'>"
           << html_escape(check) << "</th>";
    }
    os << "</tr>\n</thead>\n<tbody>\n";
    for (const Report& report : checked.reports) {
        write_row(os, report, columns, checked.show);
    }
    // The empty cell stands under the score column; without it the counts would slide one column
    // to the left.
    os << "</tbody>\n<tfoot>\n<tr><th scope='row'>failed by</th><td></td>";
    for (const std::string& check : columns) {
        const std::size_t count = failed[check];
        os << "<td class='count " << (count == 0 ? "none" : "some") << "' title='"
           << html_escape(check) << "'>" << count << "</td>";
    }
    os << "</tr>\n</tfoot>\n</table>\n<p class='contained'>Runs contained: "
       << html_escape(checked.containment) << "</p>\n</body>\n</html>\n";
}

} // namespace sign_check::verify
