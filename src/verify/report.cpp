#include "report.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>

namespace sign_check::verify {
namespace {

const char* result_word(Result result)
{
    switch (result) {
    case Result::pass:
        return "PASS";
    case Result::fail:
        return "FAIL";
    case Result::error:
        return "ERROR";
    }
    return "?";
}

const char* result_name(Result result)
{
    switch (result) {
    case Result::pass:
        return "pass";
    case Result::fail:
        return "fail";
    case Result::error:
        return "error";
    }
    return "?";
}

std::string hex_byte(unsigned char c)
{
    std::array<char, 8> buf{};
    static_cast<void>(std::snprintf(buf.data(), buf.size(), "\\x%02X", static_cast<unsigned>(c)));
    return buf.data();
}

std::string seconds_text(double seconds)
{
    std::array<char, 32> buf{};
    static_cast<void>(std::snprintf(buf.data(), buf.size(), "%.2f", seconds));
    return buf.data();
}

// One byte as shown: a blank as a middle dot, controls as escapes; and how
// many columns it takes.
std::pair<std::string, std::size_t> visible(unsigned char c)
{
    switch (c) {
    case ' ':
        return {"\xC2\xB7", 1}; // U+00B7, the middle dot
    case '\n':
        return {"\\n", 2};
    case '\r':
        return {"\\r", 2};
    case '\t':
        return {"\\t", 2};
    case '\v':
        return {"\\v", 2};
    case '\f':
        return {"\\f", 2};
    case '\\':
        return {"\\\\", 2};
    case '"':
        return {"\\\"", 2};
    default:
        if (c < 0x20 || c >= 0x7F) {
            return {hex_byte(c), 4};
        }
        return {std::string(1, static_cast<char>(c)), 1};
    }
}

constexpr std::size_t window_before = 40;
constexpr std::size_t window_bytes = 90;

} // namespace

Shown show_bytes(std::string_view bytes, std::string_view other)
{
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(bytes.begin(),
                      bytes.begin() +
                          static_cast<std::ptrdiff_t>(std::min(bytes.size(), other.size())),
                      other.begin())
            .first -
        bytes.begin());
    const bool differs = bytes != other;
    const std::size_t from = differs && common > window_before ? common - window_before : 0;
    const std::size_t to = std::min(bytes.size(), from + window_bytes);
    Shown shown;
    std::size_t column = 0;
    if (from > 0) {
        shown.line += "...";
        column += 3;
    }
    shown.line += '"';
    column += 1;
    for (std::size_t i = from; i < to; ++i) {
        if (differs && i == common) {
            shown.marker_column = column + 1;
        }
        const auto [text, width] = visible(static_cast<unsigned char>(bytes[i]));
        shown.line += text;
        column += width;
    }
    shown.line += '"';
    if (differs && common >= to) {
        // The difference is at the end: one text stops where the other goes on.
        shown.marker_column = column + 1;
    }
    if (to < bytes.size()) {
        shown.line += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return shown;
}

std::string summary(const Report& report)
{
    std::string words;
    std::set<std::string> said;
    for (const Finding& finding : report.findings) {
        if (finding.brief.empty() || !said.insert(finding.brief).second) {
            continue;
        }
        words += (words.empty() ? "" : ", ") + finding.brief;
    }
    return words;
}

namespace {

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
    os << "  " << n << ". " << finding.message;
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
        os << indent << "ended:    " << finding.ending << '\n';
    }
    if (!finding.err.empty()) {
        os << indent << "stderr:   " << show_bytes(finding.err, finding.err).line << '\n';
    }
}

void write_text(std::ostream& os, const std::vector<Report>& reports, bool colour,
                const std::string& containment)
{
    os << "runs contained: " << containment << "\n\n";
    std::size_t width = 0;
    for (const Report& report : reports) {
        width = std::max(width, report.program.size());
    }
    for (const Report& report : reports) {
        const std::string word = result_word(report.result);
        os << report.program << std::string(width - report.program.size() + 2, ' ')
           << paint(report.result, colour) << std::string(7 - word.size(), ' ');
        const std::string words = summary(report);
        if (!words.empty()) {
            os << words << "  ";
        }
        os << seconds_text(report.seconds) << " s\n";
    }
    for (const Report& report : reports) {
        if (report.result == Result::pass) {
            continue;
        }
        os << '\n' << report.program << ": " << paint(report.result, colour) << '\n';
        std::size_t n = 0;
        for (const Finding& finding : report.findings) {
            write_finding(os, finding, ++n);
        }
    }
}

// JSON strings: valid UTF-8 as it is, any other byte as the code point of
// the same number.
std::string json_string(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0U) == 0x80U;
        }
        if (valid) {
            out.append(text.substr(i, length));
            i += length - 1;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                std::array<char, 8> buf{};
                static_cast<void>(
                    std::snprintf(buf.data(), buf.size(), "\\u%04x", static_cast<unsigned>(c)));
                out += buf.data();
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string json_or_null(const std::optional<std::string>& text)
{
    return text ? json_string(*text) : "null";
}

void write_json(std::ostream& os, const std::vector<Report>& reports,
                const std::string& containment)
{
    os << "{\"containment\": " << json_string(containment) << ", \"programs\": [";
    const char* between = "";
    for (const Report& report : reports) {
        os << between << "\n  {\"program\": " << json_string(report.program) << R"(, "result": ")"
           << result_name(report.result) << R"(", "seconds": )" << seconds_text(report.seconds)
           << ", \"findings\": [";
        const char* next = "";
        for (const Finding& finding : report.findings) {
            os << next << "\n    {\"check\": " << json_string(finding.check)
               << ", \"message\": " << json_string(finding.message)
               << ", \"input\": " << json_or_null(finding.input)
               << ", \"expected\": " << json_or_null(finding.expected)
               << ", \"actual\": " << json_or_null(finding.actual) << "}";
            next = ",";
        }
        os << (report.findings.empty() ? "" : "\n  ") << "]}";
        between = ",";
    }
    os << (reports.empty() ? "" : "\n") << "]}\n";
}

std::string csv_field(const std::string& text)
{
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

void write_csv(std::ostream& os, const std::vector<Report>& reports, const std::string& containment)
{
    os << "program,result,faults,summary,seconds,containment\r\n";
    for (const Report& report : reports) {
        os << csv_field(report.program) << ',' << result_name(report.result) << ','
           << report.findings.size() << ',' << csv_field(summary(report)) << ','
           << seconds_text(report.seconds) << ',' << csv_field(containment) << "\r\n";
    }
}

// Text for XML 1.0, which has no way to write most control characters.
std::string xml_text(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 && c != '\n' && c != '\t') {
                out += hex_byte(static_cast<unsigned char>(c));
            } else {
                out += c;
            }
        }
    }
    return out;
}

std::string failure_text(const Finding& finding)
{
    std::string text = finding.message + "\n";
    if (finding.input) {
        text += "input:    " + show_bytes(*finding.input, *finding.input).line + "\n";
    }
    if (finding.expected) {
        text += "expected: " + show_bytes(*finding.expected, *finding.expected).line + "\n";
    }
    if (finding.actual) {
        text += "actual:   " + show_bytes(*finding.actual, *finding.actual).line + "\n";
    }
    if (!finding.ending.empty()) {
        text += "ended:    " + finding.ending + "\n";
    }
    if (!finding.err.empty()) {
        text += "stderr:   " + show_bytes(finding.err, finding.err).line + "\n";
    }
    return text;
}

std::size_t failed_checks(const Report& report)
{
    return static_cast<std::size_t>(std::count_if(
        report.checks_run.begin(), report.checks_run.end(), [&report](const std::string& check) {
            return std::any_of(report.findings.begin(), report.findings.end(),
                               [&check](const Finding& f) { return f.check == check; });
        }));
}

std::string attribute(const std::string& name, const std::string& value)
{
    return " " + name + "=\"" + xml_text(value) + "\"";
}

void write_suite(std::ostream& os, const Report& report, const std::string& properties)
{
    const std::string name = report.program;
    const std::string time = attribute("time", seconds_text(report.seconds));
    if (report.result == Result::error) {
        os << "  <testsuite" << attribute("name", name)
           << R"( tests="1" failures="0" errors="1" skipped="0")" << time << ">\n"
           << properties << "    <testcase" << attribute("classname", name)
           << R"( name="run" time="0">)"
           << "\n      <error" << attribute("message", report.findings.front().message)
           << "/>\n    </testcase>\n  </testsuite>\n";
        return;
    }
    os << "  <testsuite" << attribute("name", name)
       << attribute("tests", std::to_string(report.checks_run.size() + report.skipped.size()))
       << attribute("failures", std::to_string(failed_checks(report))) << R"( errors="0")"
       << attribute("skipped", std::to_string(report.skipped.size())) << time << ">\n"
       << properties;
    for (const std::string& check : report.checks_run) {
        os << "    <testcase" << attribute("classname", name) << attribute("name", check)
           << R"( time="0")";
        std::string body;
        std::string first;
        for (const Finding& finding : report.findings) {
            if (finding.check == check) {
                first = first.empty() ? finding.message : first;
                body += failure_text(finding);
            }
        }
        if (body.empty()) {
            os << "/>\n";
        } else {
            os << ">\n      <failure" << attribute("message", first) << ">" << xml_text(body)
               << "</failure>\n    </testcase>\n";
        }
    }
    for (const std::string& check : report.skipped) {
        os << "    <testcase" << attribute("classname", name) << attribute("name", check)
           << R"( time="0">)"
           << "\n      <skipped message=\"left out by --skip\"/>\n    </testcase>\n";
    }
    os << "  </testsuite>\n";
}

void write_junit(std::ostream& os, const std::vector<Report>& reports,
                 const std::string& containment)
{
    const std::string properties = "    <properties>\n      <property" +
                                   attribute("name", "containment") +
                                   attribute("value", containment) + "/>\n    </properties>\n";
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    double seconds = 0;
    for (const Report& report : reports) {
        const bool error = report.result == Result::error;
        tests += error ? 1 : report.checks_run.size();
        errors += error ? 1 : 0;
        failures += failed_checks(report);
        seconds += report.seconds;
    }
    os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<testsuites" << attribute("name", "sign-check-verify")
       << attribute("tests", std::to_string(tests))
       << attribute("failures", std::to_string(failures))
       << attribute("errors", std::to_string(errors)) << attribute("time", seconds_text(seconds))
       << ">\n";
    for (const Report& report : reports) {
        write_suite(os, report, properties);
    }
    os << "</testsuites>\n";
}

} // namespace

void write_report(std::ostream& os, const std::vector<Report>& reports, Format format, bool colour,
                  const std::string& containment)
{
    switch (format) {
    case Format::text:
        write_text(os, reports, colour, containment);
        break;
    case Format::json:
        write_json(os, reports, containment);
        break;
    case Format::csv:
        write_csv(os, reports, containment);
        break;
    case Format::junit:
        write_junit(os, reports, containment);
        break;
    }
}

} // namespace sign_check::verify
