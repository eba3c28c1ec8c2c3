#include "feedback.hpp"

#include "html.hpp"
#include "reporters/parts.hpp"

#include <algorithm>
#include <fstream>
#include <set>
#include <stdexcept>

namespace sign_check::verify {
namespace {

namespace fs = std::filesystem;

std::string score_line(const Report& report)
{
    return "Score: " + number_text(report.score) + " out of " + number_text(report.max_score);
}

// What the learner is shown of one finding, as labelled texts: the text,
// and the other it is compared with (to mark the first difference), if any.
struct Part {
    const char* label;
    std::string text;
    std::optional<std::string> other;
    bool described = false; // a description in parentheses, not bytes
    bool lines = false;     // standard error: its first lines and its last
};

std::vector<Part> parts_of(const Finding& finding, Show show)
{
    std::vector<Part> parts;
    if (show == Show::verdicts) {
        return parts;
    }
    if (finding.input) {
        const bool described = !finding.input->empty() && finding.input->front() == '(';
        parts.push_back({"input", *finding.input, std::nullopt, described});
    }
    if (show == Show::full && finding.expected) {
        parts.push_back({"expected", *finding.expected, finding.actual, false});
    }
    if (finding.actual) {
        parts.push_back({"actual", *finding.actual,
                         show == Show::full ? finding.expected : std::nullopt, false});
    }
    if (!finding.ending.empty()) {
        parts.push_back({"ended", finding.ending, std::nullopt, true});
    }
    if (!finding.err.empty()) {
        parts.push_back({"standard error", finding.err, std::nullopt, false, true});
    }
    return parts;
}

// Text for Markdown: as the text report shows it, with what would be read
// as HTML made plain and every character that Markdown reads as markup
// (emphasis, a link, code, a heading's end) escaped; at the start of a line,
// what would start a list too.  A learner named [click](javascript:...)
// is that text, not a link.
std::string md_text(std::string_view text)
{
    const std::string safe = terminal_safe(text);
    const std::size_t digits = safe.find_first_not_of("0123456789");
    std::string out;
    for (std::size_t i = 0; i < safe.size(); ++i) {
        const char c = safe[i];
        const bool list = i == 0 ? c == '-' || c == '+' : i == digits && (c == '.' || c == ')');
        if (c == '<' || c == '>' || c == '&') {
            out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&amp;";
            continue;
        }
        if (list || std::string_view("\\`*_[]()#!|~").find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// The first line under the heading for a learner whose name another's work
// has too: which work this is.
std::string name_sentence(const Report& report)
{
    std::string note = name_note(report);
    if (!note.empty()) {
        note.front() = 'A';
        note += '.';
    }
    return note;
}

// What each check is worth and what the work got of it, a line each.
std::vector<std::string> points_lines(const Report& report)
{
    const std::vector<CheckOutcome> outcomes = check_outcomes(report);
    std::vector<std::string> lines(outcomes.size());
    std::transform(outcomes.begin(), outcomes.end(), lines.begin(),
                   [](const CheckOutcome& outcome) {
                       return outcome.check + ": " +
                              (outcome.state == CheckOutcome::State::skipped
                                   ? std::string("left out")
                                   : number_text(outcome.points) + " of " +
                                         number_text(outcome.max_points) + " points");
                   });
    return lines;
}

} // namespace

// Replaces refused bytes one for one, so "a/b" and "a:b" both become "a_b"; the caller has to keep
// such names apart.
std::string file_name_for(std::string_view student)
{
    std::string name;
    for (const char c : student) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for control
        // characters; the cast lets UTF-8 letters through unchanged.
        const auto byte = static_cast<unsigned char>(c);
        const bool refused = byte < 0x20 || byte == 0x7F ||
                             std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
        name += refused ? '_' : c;
    }
    // No name starts with a dot, so ".." becomes "_." and cannot lead to the parent folder.
    if (!name.empty() && name.front() == '.') {
        name.front() = '_';
    }
    return name.empty() ? "_" : name;
}

std::string feedback_markdown(const Report& report, Show show)
{
    std::string md = "# " + md_text(report.student) + "\n\n";
    if (!report.shared_name.empty()) {
        md += md_text(name_sentence(report)) + "\n\n";
    }
    md += "**" + score_line(report) + "**\n\n";
    const std::vector<std::string> points = points_lines(report);
    for (const std::string& line : points) {
        md += "- " + md_text(line) + "\n";
    }
    md += points.empty() ? "" : "\n";
    if (report.result == Result::pass) {
        md += "Every check passed.\n";
    }
    if (report.result == Result::does_not_compile) {
        md += "It does not compile, so nothing else was checked. The compiler said:\n\n" +
              md_fenced(safe_lines(report.compile_errors)) + "\n";
    }
    std::size_t n = 0;
    for (const Finding& finding : report.findings) {
        if (finding.check == compile_check) {
            continue;
        }
        md += "## " + std::to_string(++n) + ". " + md_text(finding.brief) + " (" + finding.check +
              ")\n\n";
        if (show != Show::verdicts) {
            md += md_text(finding.message) + "\n\n";
        }
        for (const Part& part : parts_of(finding, show)) {
            md += std::string(part.label) + ":\n\n";
            if (part.described) {
                md += md_text(part.text) + "\n\n";
                continue;
            }
            if (part.lines) {
                md += md_fenced(error_lines(part.text, "")) + "\n";
                continue;
            }
            const Shown shown = show_bytes(part.text, part.other.value_or(part.text));
            std::string block = shown.line + "\n";
            if (shown.marker_column > 0) {
                block += std::string(shown.marker_column - 1, ' ') + "^ first difference\n";
            }
            md += md_fenced(block) + "\n";
        }
        if (show != Show::verdicts && !finding.hint.empty()) {
            md += "What to change: " + md_text(finding.hint) + "\n\n";
        }
    }
    if (!report.compile_warnings.empty()) {
        md += "## The compiler's warnings (a note, worth no points)\n\n" +
              md_fenced(safe_lines(report.compile_warnings));
    }
    return md;
}

std::string feedback_html(const Report& report, Show show)
{
    const std::string name = html_escape(report.student);
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
        "style-src 'unsafe-inline'\">\n<title>" +
        name +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;max-width:60em;margin:2em auto;padding:0 "
        "1em;line-height:1.4}\n"
        "pre{background:#f4f4f4;padding:.5em;white-space:pre-wrap;overflow-wrap:anywhere}\n"
        "mark{background:#ffd54f;outline:1px solid #c60}\n"
        ".check{color:#555;font-size:90%}\n.score{font-size:120%;font-weight:bold}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        name + "</h1>\n";
    if (!report.shared_name.empty()) {
        page += "<p>" + html_escape(name_sentence(report)) + "</p>\n";
    }
    page += "<p class=\"score\">" + score_line(report) + "</p>\n";
    const std::vector<std::string> points = points_lines(report);
    if (!points.empty()) {
        page += "<ul class=\"points\">\n";
        for (const std::string& line : points) {
            page += "<li>" + html_escape(line) + "</li>\n";
        }
        page += "</ul>\n";
    }
    if (report.result == Result::pass) {
        page += "<p>Every check passed.</p>\n";
    }
    if (report.result == Result::does_not_compile) {
        page += "<p>It does not compile, so nothing else was checked. The compiler said:</p>\n"
                "<pre>" +
                html_escape(report.compile_errors) + "</pre>\n";
    }
    std::size_t n = 0;
    for (const Finding& finding : report.findings) {
        if (finding.check == compile_check) {
            continue;
        }
        page += "<h2>" + std::to_string(++n) + ". " + html_escape(finding.brief) +
                " <span class=\"check\">(" + html_escape(finding.check) + ")</span></h2>\n";
        if (show != Show::verdicts) {
            page += "<p>" + html_escape(finding.message) + "</p>\n";
        }
        for (const Part& part : parts_of(finding, show)) {
            page += "<p>" + std::string(part.label) + ":</p>\n";
            page += part.described ? "<p>" + html_escape(part.text) + "</p>\n"
                    : part.lines   ? "<pre>" + error_lines_html(part.text) + "</pre>\n"
                                 : "<pre>" + html_shown(part.text, part.other.value_or(part.text)) +
                                       "</pre>\n";
        }
        if (show != Show::verdicts && !finding.hint.empty()) {
            page += "<p>What to change: " + html_escape(finding.hint) + "</p>\n";
        }
    }
    if (!report.compile_warnings.empty()) {
        page += "<h2>The compiler's warnings <span class=\"check\">(a note, worth no "
                "points)</span></h2>\n<pre>" +
                html_escape(report.compile_warnings) + "</pre>\n";
    }
    return page + "</body>\n</html>\n";
}

void write_feedback(const fs::path& folder, const Checked& checked)
{
    fs::create_directories(folder);
    // Holds the names given out in this call only; files left in the folder by an earlier call are
    // overwritten when their names match.
    std::set<std::string> taken;
    for (const Report& report : checked.reports) {
        const std::string base = file_name_for(report.student);
        std::string name = base;
        // insert reports false for a name already taken, so the loop tries suffixes from 2 up: a
        // second "a_b" is written as "a_b-2".
        for (int n = 2; !taken.insert(name).second; ++n) {
            name = base + "-" + std::to_string(n);
        }
        // Both texts are built before either file is opened.
        for (const auto& [suffix, text] :
             {std::pair<const char*, std::string>{".md", feedback_markdown(report, checked.show)},
              {".html", feedback_html(report, checked.show)}}) {
            const fs::path file = folder / (name + suffix);
            // Binary mode keeps each "\n" as it is on every platform.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << text;
            // Closing flushes what is still buffered, so the one test below catches a failed open,
            // write or flush. Files already written stay when it throws.
            out.close();
            if (!out) {
                throw std::runtime_error(file.string() + " cannot be written");
            }
        }
    }
}

} // namespace sign_check::verify
