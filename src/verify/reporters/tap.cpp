// TAP version 13 (what Perl's TAP::Parser, and so prove, reads; nothing here
// needs 14): one test point for each learner and check, a failed one
// followed by a YAML block with its findings; a learner whose program does
// not compile or cannot be run is one failed point, with the reason.

#include "reporters/parts.hpp"

#include <array>
#include <cstdio>
#include <utility>
#include <vector>

namespace sign_check::verify {
namespace {

// What YAML may hold as it is in a quoted scalar, and shows as it is: not
// what reorders a line (terminal_safe escapes those too).
bool printable(char32_t point)
{
    return !reorders_text(point) &&
           ((point >= 0x20 && point <= 0x7E) || (point >= 0xA0 && point <= 0xD7FF) ||
            (point >= 0xE000 && point <= 0xFFFD && point != 0xFEFF) ||
            (point >= 0x10000 && point <= 0x10FFFF));
}

// Bytes as a double-quoted YAML scalar: every code point YAML cannot hold
// as it is escaped, a byte that is not UTF-8 as the text \xNN (a YAML \x
// escape would mean a code point, not a byte).
std::string yaml_quoted(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const auto [point, length] = code_point_at(text, i);
        std::array<char, 16> buf{};
        if (length == 0) {
            static_cast<void>(
                std::snprintf(buf.data(), buf.size(), "\\\\x%02X",
                              static_cast<unsigned>(static_cast<unsigned char>(text[i]))));
            out += buf.data();
            ++i;
            continue;
        }
        if (point == '"' || point == '\\') {
            out += '\\';
            out += static_cast<char>(point);
        } else if (point == '\n') {
            out += "\\n";
        } else if (point == '\t') {
            out += "\\t";
        } else if (point == '\r') {
            out += "\\r";
        } else if (printable(point)) {
            out.append(text.substr(i, length));
        } else {
            static_cast<void>(std::snprintf(buf.data(), buf.size(),
                                            point < 0x100 ? "\\x%02lX" : "\\u%04lX",
                                            static_cast<unsigned long>(point)));
            out += buf.data();
        }
        i += length;
    }
    return out + "\"";
}

// A test point's description: no line end, and '#' and '\' escaped (as
// TAP::Parser reads them, and TAP 14 writes them), so that no text of a
// learner's reads as a directive.
std::string description(const std::string& text)
{
    std::string out;
    for (const char c : terminal_safe(text)) {
        if (c == '#' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

void yaml_field(std::string& block, const std::string& indent, const char* name,
                const std::string& value)
{
    block += indent + name + ": " + yaml_quoted(value) + "\n";
}

// A finding's fields, each a line of a YAML mapping under indent; the first
// after first (for an item of a list).
std::string yaml_finding(const Finding& finding, Show show, const std::string& first,
                         const std::string& indent)
{
    std::string block;
    const auto field = [&](const char* name, const std::string& value) {
        yaml_field(block, block.empty() ? first : indent, name, value);
    };
    field("check", finding.check);
    field("brief", finding.brief);
    if (show == Show::verdicts) {
        return block;
    }
    field("message", finding.message);
    if (finding.input) {
        field("input", *finding.input);
    }
    if (finding.expected && show == Show::full) {
        field("expected", *finding.expected);
    }
    if (finding.actual) {
        field("actual", *finding.actual);
    }
    if (!finding.ending.empty()) {
        field("ending", finding.ending);
    }
    if (!finding.err.empty()) {
        field("stderr", finding.err);
    }
    block += indent + "runs: " + std::to_string(finding.runs) + "\n";
    if (!finding.hint.empty()) {
        field("hint", finding.hint);
    }
    return block;
}

struct Point {
    bool ok = true;
    std::string description;
    std::string directive; // "SKIP reason"
    std::string yaml;      // the block's lines, indented by two blanks
};

std::vector<Point> points_of(const Report& report, Show show)
{
    const std::string who = report.student.empty() ? report.program : report.student;
    if (not_judged(report)) {
        Point point{false, description(who + ": " + not_judged_brief(report)), {}, {}};
        yaml_field(point.yaml, "  ", "message", not_judged_reason(report));
        if (!report.compile_errors.empty()) {
            yaml_field(point.yaml, "  ", "compiler", report.compile_errors);
        }
        return {point};
    }
    std::vector<Point> points;
    for (const CheckOutcome& outcome : check_outcomes(report)) {
        Point point{outcome.state != CheckOutcome::State::failed,
                    description(who + ": " + outcome.check),
                    {},
                    {}};
        if (outcome.state == CheckOutcome::State::skipped) {
            point.directive = "SKIP left out by --skip";
        } else if (outcome.findings.size() == 1) {
            point.yaml = yaml_finding(*outcome.findings.front(), show, "  ", "  ");
        } else if (!outcome.findings.empty()) {
            point.yaml =
                "  message: " + yaml_quoted(std::to_string(outcome.findings.size()) + " faults") +
                "\n  findings:\n";
            for (const Finding* finding : outcome.findings) {
                point.yaml += yaml_finding(*finding, show, "    - ", "      ");
            }
        }
        points.push_back(std::move(point));
    }
    return points;
}

} // namespace

void write_tap(std::ostream& os, const Checked& checked)
{
    std::vector<Point> points;
    for (const Report& report : checked.reports) {
        std::vector<Point> own = points_of(report, checked.show);
        points.insert(points.end(), own.begin(), own.end());
    }
    os << "TAP version 13\n1.." << points.size()
       << "\n# runs contained: " << terminal_safe(checked.containment) << "\n";
    for (const Report& report : checked.reports) {
        if (!report.shared_name.empty()) {
            os << "# name: " << terminal_safe(name_note(report)) << '\n';
        }
        if (!report.carried_from.empty()) {
            const std::string who = report.student.empty() ? report.program : report.student;
            os << "# " << terminal_safe(who) << ": " << terminal_safe(carried_note(report)) << '\n';
        }
    }
    std::size_t n = 0;
    for (const Point& point : points) {
        os << (point.ok ? "ok " : "not ok ") << ++n << " - " << point.description;
        if (!point.directive.empty()) {
            os << " # " << point.directive;
        }
        os << '\n';
        if (!point.yaml.empty()) {
            os << "  ---\n" << point.yaml << "  ...\n";
        }
    }
}

} // namespace sign_check::verify
