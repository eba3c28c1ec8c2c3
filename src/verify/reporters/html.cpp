// The class at a glance: one self-contained page (no script, nothing
// fetched) that fits a laptop's screen.  At the top, when the class was
// checked, by which version, with which options, and a histogram of the
// scores; below, a table of learners, lowest scores first, and checks, each
// with its points, under a header that stays in view.  Each cell says
// passed, failed or left out by a symbol and a colour, so that it reads
// without colour too; a failed cell links to its findings, which open in a
// row of their own below the learner's (<details>) with the first
// difference marked, and the compiler's warnings.  The columns are fixed:
// nothing opened widens them.  The last row counts the learners who failed
// each check.  Every text from a program, a learner's name too, is escaped.

#include "html.hpp"
#include "reporters/parts.hpp"

#include <algorithm>
#include <map>

namespace sign_check::verify {
namespace {

constexpr const char* style = R"(
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #1a1a1a; }
header { display: flex; gap: 2em; justify-content: space-between; align-items: flex-start;
         margin-bottom: 1em; }
h1 { font-size: 1.4em; margin: 0 0 .3em; }
header p { margin: 0 0 .4em; }
p.run, p.contained, p.groups { color: #555; font-size: .85em; }
code { overflow-wrap: anywhere; }
figure { margin: 0; flex: none; }
figcaption { font-size: .75em; color: #555; text-align: center; }
svg text { font: 10px system-ui, sans-serif; fill: #333; text-anchor: middle; }
svg .bar { fill: #9b1c14; }
svg .bar.full { fill: #11612a; }
table { border-collapse: separate; border-spacing: 0; table-layout: fixed; width: 100%; }
col.learner { width: 10em; }
col.score { width: 3.5em; }
th, td { border: 1px solid #bbb; border-width: 0 1px 1px 0; padding: .3em .4em;
         vertical-align: top; overflow-wrap: anywhere; }
tr > :first-child { border-left-width: 1px; }
thead th { position: sticky; top: 0; z-index: 1; background: #eee; border-top-width: 1px;
           font-size: .75em; line-height: 1.25; vertical-align: bottom; }
thead th.check { text-align: center; padding: .3em .15em; overflow-wrap: break-word; }
.points { display: block; font-weight: 400; color: #555; }
th[scope=row] { text-align: left; }
th small { font-weight: 400; color: #555; }
td.score { text-align: right; font-variant-numeric: tabular-nums; font-weight: 600; }
td.pass, td.fail, td.skip, td.count { text-align: center; }
td.pass { background: #e3f3e6; color: #11612a; }
td.fail { background: #fbe3e1; }
td a { color: #9b1c14; font-weight: 700; text-decoration: none; display: block; }
td.skip { background: #f1f1f1; color: #666; }
td.error { background: #fff2cc; color: #6b4a00; }
td.error a { color: inherit; font-weight: 400; }
th small a { color: #555; font-weight: 400; }
tr.more td { background: #fafafa; }
td.count { font-weight: 600; }
td.count.none { color: #11612a; }
td.count.some { color: #9b1c14; }
tfoot th, tfoot td { background: #f6f6f6; border-top: 2px solid #888; }
summary { cursor: pointer; color: #9b1c14; }
h2 { font-size: 1em; margin: .6em 0 .2em; }
:target { outline: 2px solid #b8860b; }
.finding { margin: .4em 0 .4em 1em; max-width: 60em; }
.finding p { margin: .2em 0; }
pre { margin: .1em 0 .4em; padding: .3em .4em; background: #fff; border: 1px solid #ddd;
      white-space: pre-wrap; word-break: break-all; font-size: .85em; }
mark { background: #ffd54f; color: #000; outline: 1px solid #b8860b; }
.label { font-size: .8em; color: #555; }
)";

// Lines of text, each escaped, the line ends kept.
std::string escaped_lines(const std::string& text)
{
    std::string out;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        out += html_escape(std::string_view(text).substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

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

// The few words of a failed check: its findings' briefs, each once.
std::string briefs_of(const CheckOutcome& outcome)
{
    std::string briefs;
    std::vector<std::string> said;
    for (const Finding* finding : outcome.findings) {
        if (std::find(said.begin(), said.end(), finding->brief) == said.end()) {
            said.push_back(finding->brief);
            briefs += (briefs.empty() ? "" : ", ") + html_escape(finding->brief);
        }
    }
    if (outcome.findings.size() > said.size()) {
        briefs += " (" + std::to_string(outcome.findings.size()) + " faults)";
    }
    return briefs;
}

// The groups of a check shared among groups, each with what it is worth
// (those it lost, with lost), as "zero 4, positive 4" (not escaped); empty
// for another.
std::string groups_text(const Report& report, const std::string& check, bool lost)
{
    const auto scored = std::find_if(report.scores.begin(), report.scores.end(),
                                     [&check](const CheckScore& s) { return s.check == check; });
    std::string text;
    if (scored == report.scores.end()) {
        return text;
    }
    for (const PartScore& part : scored->parts) {
        if (!lost || part.points < part.max_points) {
            text += (text.empty() ? "" : ", ") + part.check + " " + number_text(part.max_points);
        }
    }
    return text;
}

// A learner's cell for one check; a failed one links to where its findings
// are, the part whose id is id.
std::string cell(const CheckOutcome& outcome, const std::string& id)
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
    return "<td class='fail' title='" + title + ": " + briefs_of(outcome) + "'><a href='#" + id +
           "'>\u2717</a></td>";
}

// What opens below a learner's row: a line that says what is in it, and its
// parts, each a heading and what is under it.
struct Below {
    std::string said;
    std::string parts;
    void add(const std::string& summary, const std::string& id, const std::string& heading,
             const std::string& body)
    {
        said += (said.empty() ? "" : "; ") + summary;
        parts += "<div id='" + id + "'><h2>" + heading + "</h2>" + body + "</div>";
    }
};

// The one cell of a program that no check judged: wide enough for why, it
// links to the compiler's errors, which open below.
std::string unjudged_cell(const Report& report, std::size_t columns, const std::string& row,
                          Below& below)
{
    const std::string brief = "\u26A0 " + html_escape(not_judged_brief(report));
    std::string html =
        "<td class='error' colspan='" + std::to_string(std::max<std::size_t>(columns, 1)) + "'>";
    if (report.compile_errors.empty()) {
        html += brief;
    } else {
        html += "<a href='#" + row + "-errors'>" + brief + "</a>";
        below.add("\u26A0 the compiler's errors", row + "-errors", "the compiler's errors",
                  "<pre>" + escaped_lines(report.compile_errors) + "</pre>");
    }
    if (report.result != Result::does_not_compile) {
        html += ": " + html_escape(not_judged_reason(report));
    }
    return html + "</td>";
}

// A cell for each check of columns; the findings of each failed one below.
std::string judged_cells(const Report& report, const std::vector<std::string>& columns, Show show,
                         const std::string& row, Below& below)
{
    std::string html;
    const std::vector<CheckOutcome> outcomes = check_outcomes(report);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::string& check = columns[i];
        const auto found =
            std::find_if(outcomes.begin(), outcomes.end(),
                         [&check](const CheckOutcome& o) { return o.check == check; });
        if (found == outcomes.end()) {
            html += "<td class='skip' title='not run'>\u2013</td>";
            continue;
        }
        const std::string id = row + "-" + std::to_string(i + 1);
        html += cell(*found, id);
        if (found->state == CheckOutcome::State::failed) {
            const std::string name = html_escape(check);
            std::string findings;
            for (const Finding* finding : found->findings) {
                findings += finding_html(*finding, show);
            }
            const std::string lost = groups_text(report, check, true);
            below.add(std::string(below.said.empty() ? "\u2717 " : "") + name + ": " +
                          briefs_of(*found),
                      id,
                      name + " <span class='label'>" + number_text(found->points) + " of " +
                          number_text(found->max_points) + " points" +
                          (lost.empty() ? "" : "; lost: " + html_escape(lost)) + "</span>",
                      findings);
        }
    }
    return html;
}

// A learner's row (its id row): name, score, and a cell for each check of
// columns; then, if there is anything to tell, a row below it that opens to
// the findings, why it was not judged, and the compiler's warnings.
void write_row(std::ostream& os, const Report& report, const std::vector<std::string>& columns,
               Show show, const std::string& row)
{
    const std::string who = report.student.empty() ? report.program : report.student;
    os << "<tr id='" << row << "'><th scope='row' title='" << html_escape(report.program) << "'>"
       << html_escape(who);
    if (!report.carried_from.empty()) {
        os << " <small>(" << html_escape(carried_note(report)) << ")</small>";
    }
    if (!report.compile_warnings.empty()) {
        os << " <small><a href='#" << row << "-warnings'>warnings</a></small>";
    }
    Below below;
    os << "</th><td class='score'>" << number_text(report.score) << "</td>"
       << (not_judged(report) ? unjudged_cell(report, columns.size(), row, below)
                              : judged_cells(report, columns, show, row, below))
       << "</tr>\n";
    if (!report.compile_warnings.empty()) {
        below.add("compiler warnings", row + "-warnings", "compiler warnings",
                  "<pre>" + escaped_lines(report.compile_warnings) + "</pre>");
    }
    if (!below.parts.empty()) {
        os << "<tr class='more'><td colspan='" << columns.size() + 2 << "'><details><summary>"
           << below.said << "</summary>" << below.parts << "</details></td></tr>\n";
    }
}

// The scores as bars, a tenth of the maximum each and full marks apart,
// inline SVG.
void write_histogram(std::ostream& os, const std::vector<Report>& reports)
{
    constexpr int bars = 11;
    constexpr int step = 22;
    constexpr int tallest = 60;
    constexpr int base = 76;
    std::vector<int> counts(bars);
    for (const Report& report : reports) {
        const double tenths = report.max_score > 0 ? 10 * report.score / report.max_score : 0;
        ++counts[static_cast<std::size_t>(std::clamp(static_cast<int>(tenths), 0, bars - 1))];
    }
    const int most = std::max(1, *std::max_element(counts.begin(), counts.end()));
    std::string title;
    std::string shapes;
    for (int i = 0; i < bars; ++i) {
        const int count = counts[static_cast<std::size_t>(i)];
        const std::string range =
            i == bars - 1 ? "100" : std::to_string(10 * i) + "\u2013" + std::to_string(10 * i + 9);
        const int x = 4 + step * i;
        const std::string middle = std::to_string(x + (step - 4) / 2);
        if (count > 0) {
            title += (title.empty() ? "" : ", ") + std::to_string(count) + " at " + range;
            const int height = std::max(2, tallest * count / most);
            shapes += "<rect class='bar" + std::string(i == bars - 1 ? " full" : "") + "' x='" +
                      std::to_string(x) + "' y='" + std::to_string(base - height) + "' width='" +
                      std::to_string(step - 4) + "' height='" + std::to_string(height) +
                      "'/><text x='" + middle + "' y='" + std::to_string(base - height - 3) + "'>" +
                      std::to_string(count) + "</text>";
        }
        if (i % 2 == 0) {
            shapes += "<text x='" + middle + "' y='" + std::to_string(base + 12) + "'>" +
                      std::to_string(10 * i) + "</text>";
        }
    }
    os << "<figure><svg xmlns='http://www.w3.org/2000/svg' role='img' width='" << 4 + step * bars
       << "' height='" << base + 16 << "'><title>Scores (% of the maximum): " << title
       << "</title><line x1='0' y1='" << base << "' x2='" << 4 + step * bars << "' y2='" << base
       << "' stroke='#888'/>" << shapes << "</svg><figcaption>learners by score, % of the "
       << "maximum</figcaption></figure>\n";
}

// Lowest scores first: those who did not pass, then those who did, each in
// the order of the reports.
std::vector<const Report*> lowest_first(const std::vector<Report>& reports)
{
    std::vector<const Report*> order(reports.size());
    std::transform(reports.begin(), reports.end(), order.begin(),
                   [](const Report& report) { return &report; });
    const auto share = [](const Report* r) {
        return r->max_score > 0 ? r->score / r->max_score : 0;
    };
    std::stable_sort(order.begin(), order.end(), [&share](const Report* a, const Report* b) {
        const bool a_passed = a->result == Result::pass;
        const bool b_passed = b->result == Result::pass;
        return a_passed != b_passed ? b_passed : share(a) < share(b);
    });
    return order;
}

// When the class was checked, by which version, with which options.
std::string run_line(const Checked& checked)
{
    std::string line = "Checked";
    if (!checked.date.empty()) {
        line += " on " + html_escape(checked.date);
    }
    if (!checked.version.empty()) {
        line += " by sign-check-verify " + html_escape(checked.version);
    }
    if (!checked.options.empty()) {
        line += " with <code>" + html_escape(checked.options) + "</code>";
    }
    return line + ".";
}

// The table's columns and its header: each check with its description (as
// a tooltip) and what it is worth.
void write_head(std::ostream& os, const std::vector<std::string>& columns,
                std::map<std::string, std::string>& descriptions,
                std::map<std::string, std::string>& worth)
{
    os << "<colgroup><col class='learner'><col class='score'>";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        os << "<col>";
    }
    os << "</colgroup>\n<thead>\n<tr><th scope='col'>learner</th><th scope='col'>score</th>";
    for (const std::string& check : columns) {
        os << "<th scope='col' class='check' title='" << html_escape(descriptions[check]) << "'>"
           << html_escape(check) << "<span class='points'>"
           << (worth[check].empty() ? "left out" : worth[check]) << "</span></th>";
    }
    os << "</tr>\n</thead>\n";
}

// What a check run is worth, for its column: its points, and for one
// shared among groups, theirs in its title and above the table.
struct Columns {
    std::map<std::string, std::string> descriptions;
    std::map<std::string, std::string> worth;
    std::string by_group; // the points of each check shared among groups, by group
};

void note_worth(const Report& report, const CheckOutcome& outcome, Columns& columns)
{
    columns.worth[outcome.check] = number_text(outcome.max_points) + " pts";
    const std::string shared = groups_text(report, outcome.check, false);
    if (!shared.empty()) {
        columns.descriptions[outcome.check] += "; its points by group: " + shared;
        columns.by_group += "<p class='groups'>" + html_escape(outcome.check) + "'s " +
                            columns.worth[outcome.check] + " by group: " + html_escape(shared) +
                            ".</p>\n";
    }
}

} // namespace

void write_html(std::ostream& os, const Checked& checked)
{
    // The columns: every check that any program was given or left out, in
    // the order of the reports, with what it is worth where it was run.
    std::vector<std::string> columns;
    Columns columns_of;
    std::map<std::string, std::string>& descriptions = columns_of.descriptions;
    std::map<std::string, std::string>& worth = columns_of.worth;
    std::map<std::string, std::size_t> failed;
    std::size_t all_passed = 0;
    std::size_t some_failed = 0;
    std::size_t unchecked = 0;
    for (const Report& report : checked.reports) {
        for (const CheckOutcome& outcome : check_outcomes(report)) {
            if (std::find(columns.begin(), columns.end(), outcome.check) == columns.end()) {
                columns.push_back(outcome.check);
                descriptions[outcome.check] = outcome.description;
            }
            if (outcome.state != CheckOutcome::State::skipped && worth[outcome.check].empty()) {
                note_worth(report, outcome, columns_of);
            }
            failed[outcome.check] += outcome.state == CheckOutcome::State::failed ? 1U : 0U;
        }
        (not_judged(report) ? unchecked : report.findings.empty() ? all_passed : some_failed)++;
    }
    const std::vector<const Report*> order = lowest_first(checked.reports);
    os << "<!DOCTYPE html>\n<html lang='en'>\n<head>\n<meta charset='utf-8'>\n"
       << "<meta http-equiv='Content-Security-Policy' content=\"default-src 'none'; "
       << "style-src 'unsafe-inline'\">\n"
       << "<meta name='viewport' content='width=device-width, initial-scale=1'>\n"
       << "<title>sign-check-verify: " << checked.reports.size() << " programs</title>\n"
       << "<style>" << style << "table { max-width: " << 16 + 7 * columns.size()
       << "em; }\n</style>\n</head>\n<body>\n<header><div>\n<h1>sign-check-verify</h1>\n"
       << "<p class='summary'>" << checked.reports.size() << " programs: " << all_passed
       << " passed every check, " << some_failed << " failed a check, " << unchecked
       << " could not be checked. Lowest scores first; a failed cell (\u2717) opens what went "
       << "wrong below its row.</p>\n"
       << columns_of.by_group << "<p class='run'>" << run_line(checked);
    os << "</p>\n<p class='contained'>Runs contained: " << html_escape(checked.containment)
       << "</p>\n</div>\n";
    write_histogram(os, checked.reports);
    os << "</header>\n<table>\n";
    write_head(os, columns, descriptions, worth);
    os << "<tbody>\n";
    for (std::size_t i = 0; i < order.size(); ++i) {
        write_row(os, *order[i], columns, checked.show, "l" + std::to_string(i + 1));
    }
    os << "</tbody>\n<tfoot>\n<tr><th scope='row'>failed by</th><td></td>";
    for (const std::string& check : columns) {
        const std::size_t count = failed[check];
        os << "<td class='count " << (count == 0 ? "none" : "some") << "' title='"
           << html_escape(check) << "'>" << count << "</td>";
    }
    os << "</tr>\n</tfoot>\n</table>\n</body>\n</html>\n";
}

} // namespace sign_check::verify
