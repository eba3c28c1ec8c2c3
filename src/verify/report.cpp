#include "report.hpp"

#include "html.hpp"
#include "report_parts.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

namespace sign_check::verify {

std::pair<char32_t, std::size_t> code_point_at(std::string_view text, std::size_t at)
{
    const auto byte = [&text](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0U;
    };
    const unsigned c = byte(at);
    if (c < 0x80) {
        return {c, 1};
    }
    const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                               : c >= 0xE0 && c <= 0xEF ? 3
                               : c >= 0xF0 && c <= 0xF4 ? 4
                                                        : 0;
    if (length == 0) {
        return {0, 0};
    }
    char32_t point = c & (0x7FU >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(at + k) & 0xC0U) != 0x80U) {
            return {0, 0};
        }
        point = (point << 6U) | (byte(at + k) & 0x3FU);
    }
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
        return {0, 0};
    }
    return {point, length};
}

bool reorders_text(char32_t point)
{
    return point == 0x061C || point == 0x200E || point == 0x200F ||
           (point >= 0x202A && point <= 0x202E) || (point >= 0x2066 && point <= 0x2069);
}

namespace {

// The word for people: a program that does not compile reads FAIL, like one that fails its checks.
// The longest word has five letters, and write_text pads on the understanding that none exceeds
// seven.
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

// The name for machines, in JSON and CSV, which keeps does_not_compile apart from fail.
// result_named searches by these same names, so changing one makes reports already written
// unreadable.
const char* result_name(Result result)
{
    switch (result) {
    case Result::pass:
        return "pass";
    case Result::fail:
        return "fail";
    case Result::does_not_compile:
        return "does_not_compile";
    case Result::error:
        return "error";
    }
    return "?";
}

// Always four characters, such as \x07 for the byte 7: visible_and_width counts on that when it
// gives the width as 4.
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
std::pair<std::string, std::size_t> visible_and_width(unsigned char c)
{
    // The width is in columns, not bytes: the middle dot is two bytes long but takes one column. A
    // real backslash or quote is escaped too, so that it cannot be mistaken for an escape or for
    // the quotes that show_bytes puts round the text.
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
        // Bytes from 0x7F up are shown singly, even where they form a valid UTF-8 character: C3 A9
        // becomes \xC3\xA9, eight columns. This keeps the column of a difference exact to the
        // byte.
        if (c < 0x20 || c >= 0x7F) {
            return {hex_byte(c), 4};
        }
        return {std::string(1, static_cast<char>(c)), 1};
    }
}

// The length of the valid UTF-8 sequence at text[at] that is not a control
// character (C1 controls are written in two bytes); 0 if there is none.
std::size_t utf8_length(std::string_view text, std::size_t at)
{
    const auto [point, length] = code_point_at(text, at);
    return point >= 0x80 && point <= 0x9F ? 0 : length;
}

bool shown_escaped(char32_t point)
{
    return reorders_text(point) || point == 0xFFFE || point == 0xFFFF;
}

std::string code_point_escape(char32_t point)
{
    std::array<char, 16> buf{};
    static_cast<void>(
        std::snprintf(buf.data(), buf.size(), "\\u%04lX", static_cast<unsigned long>(point)));
    return buf.data();
}

// True for an empty text. Stricter than UTF-8 itself, since utf8_length refuses C1 controls: a
// text with C2 85 in it counts as invalid, and put_text then adds its hex.
bool valid_utf8(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

// The part of a long text that show_bytes shows, in bytes: at most 90, of which up to 40 come
// before the first difference, leaving 50 or more for the difference and what follows.
constexpr std::size_t window_before = 40;
constexpr std::size_t window_bytes = 90;

} // namespace

// One decimal, and none when it would be zero: 2.5 stays "2.5", 10 gives "10", and 7.96 rounds to
// "8.0" and so gives "8".
std::string number_text(double value)
{
    std::array<char, 32> buf{};
    static_cast<void>(std::snprintf(buf.data(), buf.size(), "%.1f", value));
    std::string text = buf.data();
    if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) {
        text.resize(text.size() - 2);
    }
    return text;
}

std::string visible_byte(unsigned char byte)
{
    return visible_and_width(byte).first;
}

// Quotes bytes on one line and finds the column, counted from 1, where it first differs from
// other. Callers with nothing to compare pass the same text twice: then there is no marker and the
// window starts at the first byte.
Shown show_bytes(std::string_view bytes, std::string_view other)
{
    // The comparison stops at the length of the shorter text, so neither is read past its end. If
    // one text begins with the whole of the other, common is the shorter length: 2 for "12"
    // against "12" and a newline.
    const std::size_t common = static_cast<std::size_t>(
        std::mismatch(bytes.begin(),
                      bytes.begin() +
                          static_cast<std::ptrdiff_t>(std::min(bytes.size(), other.size())),
                      other.begin())
            .first -
        bytes.begin());
    const bool differs = bytes != other;
    // With the first difference at byte 100 of a long text, from is 60 and to at most 150. The
    // dots and the quote take 4 columns, and 40 plain characters follow, so the marker falls on
    // column 45.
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
        // Taken before the width is added, so that the marker stands under the first column of an
        // escape, not after it.
        if (differs && i == common) {
            shown.marker_column = column + 1;
        }
        const auto [text, width] = visible_and_width(static_cast<unsigned char>(bytes[i]));
        shown.line += text;
        column += width;
    }
    shown.line += '"';
    // Since the window reaches past common wherever there are bytes left, this happens only when
    // bytes is the shorter text. The marker then points at the closing quote: column 4 for "12".
    if (differs && common >= to) {
        // The difference is at the end: one text stops where the other goes on.
        shown.marker_column = column + 1;
    }
    // The tail was cut, so the whole size is given; a reader could otherwise take the closing
    // quote for the end of the text.
    if (to < bytes.size()) {
        shown.line += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return shown;
}

std::string escaped_text(std::string_view text, std::string_view kept)
{
    std::string safe;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8_length(text, i);
        if (c < 0x80 && kept.find(static_cast<char>(c)) != std::string_view::npos) {
            safe += static_cast<char>(c);
            ++i;
        } else if (length == 0 || c < 0x20 || c == 0x7F) {
            safe += c == '\n' ? "\\n" : c == '\t' ? "\\t" : c == '\r' ? "\\r" : hex_byte(c);
            ++i;
        } else if (const char32_t point = code_point_at(text, i).first; shown_escaped(point)) {
            safe += code_point_escape(point);
            i += length;
        } else {
            safe.append(text.substr(i, length));
            i += length;
        }
    }
    return safe;
}

std::string terminal_safe(std::string_view text)
{
    return escaped_text(text, {});
}

std::string name_note(const Report& report)
{
    if (report.shared_name.empty()) {
        return {};
    }
    return "another learner's work is also named " + report.shared_name + ": this is " +
           report.program + ", reported as " + report.student;
}

std::string carried_note(const Report& report)
{
    if (report.carried_from.empty()) {
        return {};
    }
    return "not checked again: carried over from " + report.carried_from;
}

// The one-line feedback for a gradebook: the first compiler error if the program does not compile,
// otherwise the summary, followed by the first warning if there is one. It is empty for a program
// with neither findings nor warnings.
std::string feedback_line(const Report& report)
{
    const auto first_line = [](const std::string& lines) {
        return lines.substr(0, lines.find('\n'));
    };
    if (report.result == Result::does_not_compile) {
        return "does not compile: " + first_line(report.compile_errors);
    }
    std::string line = summary(report);
    if (!report.compile_warnings.empty()) {
        // The line that says what the warning is, not "In function 'int main()':".
        const std::size_t warning = report.compile_warnings.find("warning");
        // Goes back to the start of the line that holds the word. If that is the first line, rfind
        // finds nothing and returns npos, and adding 1 wraps it round to 0, the start of the text.
        const std::size_t from =
            warning == std::string::npos ? 0 : report.compile_warnings.rfind('\n', warning) + 1;
        line += (line.empty() ? "" : "; ") + std::string("note (no points): ") +
                first_line(report.compile_warnings.substr(from));
    }
    return line;
}

// Joins the briefs of the findings with commas in the order they were found, each said once:
// briefs a, b, a give "a, b". Findings without a brief add nothing.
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

// The colour codes add bytes but no columns, so write_text works out its padding from the plain
// word and not from this result. Green is for a pass, red for a fail, yellow for the rest.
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
        // The last line may have no newline: find then returns npos, and min turns that into the
        // end of the text. A newline at the very end does not produce an extra empty line, since
        // from then equals the size.
        const std::size_t end = std::min(lines.find('\n', from), lines.size());
        os << "       " << terminal_safe(lines.substr(from, end - from)) << '\n';
        from = end + 1;
    }
}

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

// What is known of each run's time, and whether a text is UTF-8, in JSON:
// a text that is not UTF-8 is given with each stray byte as U+FFFD, and
// whole as hex beside it (name_hex), so that no byte is lost.
void put_text(nlohmann::ordered_json& object, const std::string& name, std::string_view text)
{
    // The JSON library throws when it writes a string that is not valid UTF-8, so a program's raw
    // output must not be stored directly. The usual case needs just the one field.
    if (valid_utf8(text)) {
        object[name] = std::string(text);
        return;
    }
    std::string readable;
    std::string hex;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8_length(text, i);
        readable += length == 0 ? "\xEF\xBF\xBD" : std::string(text.substr(i, length));
        i += length == 0 ? 1 : length;
    }
    // The hex covers the whole text, not only the stray bytes: the letter a followed by FF gives
    // "61ff". Without the cast to unsigned char, a negative char would be widened to eight digits.
    for (const char c : text) {
        std::array<char, 4> buf{};
        static_cast<void>(std::snprintf(buf.data(), buf.size(), "%02x",
                                        static_cast<unsigned>(static_cast<unsigned char>(c))));
        hex += buf.data();
    }
    object[name] = readable;
    object[name + "_hex"] = hex;
}

// Null says that there was no such text, which differs from an empty one; optional_at keeps the
// two apart when reading.
void put_optional(nlohmann::ordered_json& object, const std::string& name,
                  const std::optional<std::string>& text)
{
    if (text) {
        put_text(object, name, *text);
    } else {
        object[name] = nullptr;
    }
}

// To the millisecond: 1.23456 becomes 1.235.
double rounded(double seconds)
{
    return std::round(seconds * 1000) / 1000;
}

void write_json(std::ostream& os, const Checked& checked)
{
    using Json = nlohmann::ordered_json;
    Json all;
    all["containment"] = checked.containment;
    all["seconds"] = rounded(checked.seconds);
    all["programs"] = Json::array();
    for (const Report& report : checked.reports) {
        Json entry;
        put_text(entry, "student", report.student);
        put_text(entry, "program", report.program);
        if (!report.shared_name.empty()) {
            put_text(entry, "shared_name", report.shared_name);
        }
        if (!report.carried_from.empty()) {
            put_text(entry, "carried_from", report.carried_from);
        }
        entry["result"] = result_name(report.result);
        entry["score"] = report.score;
        entry["max_score"] = report.max_score;
        entry["faults"] = report.findings.size();
        put_text(entry, "summary", summary(report));
        entry["seconds"] = rounded(report.seconds);
        entry["runs"] = report.runs_made;
        entry["checks_run"] = report.checks_run;
        entry["skipped"] = report.skipped;
        entry["findings"] = Json::array();
        for (const Finding& finding : report.findings) {
            Json one;
            one["check"] = finding.check;
            put_text(one, "brief", finding.brief);
            put_text(one, "message", finding.message);
            put_optional(one, "input", finding.input);
            put_optional(one, "expected", finding.expected);
            put_optional(one, "actual", finding.actual);
            put_text(one, "ending", finding.ending);
            put_text(one, "stderr", finding.err);
            one["runs"] = finding.runs;
            if (finding.hint.empty()) {
                one["hint"] = nullptr;
            } else {
                put_text(one, "hint", finding.hint);
            }
            one["groups"] = finding.groups;
            entry["findings"].push_back(std::move(one));
        }
        entry["scores"] = Json::array();
        for (const CheckScore& check : report.scores) {
            entry["scores"].push_back({{"check", check.check},
                                       {"points", check.points},
                                       {"max_points", check.max_points}});
        }
        put_text(entry, "compile_errors", report.compile_errors);
        put_text(entry, "compile_warnings", report.compile_warnings);
        all["programs"].push_back(std::move(entry));
    }
    os << all.dump(2) << '\n';
}

// A text as put_text wrote it: whole from its hex when it has one.
std::string text_at(const nlohmann::json& object, const std::string& name)
{
    const auto hex = object.find(name + "_hex");
    if (hex == object.end()) {
        return object.at(name).get<std::string>();
    }
    const std::string digits = hex->get<std::string>();
    std::string bytes;
    // Two digits make a byte: "61ff" gives the letter a and FF. Digits that are not hexadecimal
    // make stoi throw, which read_json_report reports as a bad file.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

// Looking at the plain name is enough even for a text that has hex, since put_text writes both
// fields.
std::optional<std::string> optional_at(const nlohmann::json& object, const std::string& name)
{
    if (object.at(name).is_null()) {
        return std::nullopt;
    }
    return text_at(object, name);
}

// Goes through the results and compares their result_name, so the names are spelt in one place. A
// new Result must be added to this list, or reports that hold it cannot be read.
Result result_named(const std::string& name)
{
    // A vector: an array's iterator is a bare pointer in some libraries and a
    // class in others, which clang-tidy would have spelt two ways.
    const std::vector<Result> all = {Result::pass, Result::fail, Result::does_not_compile,
                                     Result::error};
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&name](Result result) { return name == result_name(result); });
    if (found == all.end()) {
        throw std::invalid_argument("no result called '" + name + "'");
    }
    return *found;
}

Report report_from(const nlohmann::json& entry)
{
    Report report;
    report.student = text_at(entry, "student");
    report.program = text_at(entry, "program");
    if (entry.contains("shared_name")) {
        report.shared_name = text_at(entry, "shared_name");
    }
    if (entry.contains("carried_from")) {
        report.carried_from = text_at(entry, "carried_from");
    }
    report.result = result_named(entry.at("result").get<std::string>());
    report.score = entry.at("score").get<double>();
    report.max_score = entry.at("max_score").get<double>();
    report.seconds = entry.at("seconds").get<double>();
    report.runs_made = entry.at("runs").get<std::size_t>();
    report.checks_run = entry.at("checks_run").get<std::vector<std::string>>();
    report.skipped = entry.at("skipped").get<std::vector<std::string>>();
    for (const nlohmann::json& one : entry.at("findings")) {
        Finding finding;
        finding.check = one.at("check").get<std::string>();
        finding.brief = text_at(one, "brief");
        finding.message = text_at(one, "message");
        finding.input = optional_at(one, "input");
        finding.expected = optional_at(one, "expected");
        finding.actual = optional_at(one, "actual");
        finding.ending = text_at(one, "ending");
        finding.err = text_at(one, "stderr");
        finding.runs = one.at("runs").get<std::size_t>();
        finding.hint = optional_at(one, "hint").value_or("");
        if (const auto groups = one.find("groups"); groups != one.end()) {
            finding.groups = groups->get<std::vector<std::string>>();
        }
        report.findings.push_back(std::move(finding));
    }
    for (const nlohmann::json& one : entry.at("scores")) {
        report.scores.push_back({one.at("check").get<std::string>(), one.at("points").get<double>(),
                                 one.at("max_points").get<double>()});
    }
    report.compile_errors = text_at(entry, "compile_errors");
    report.compile_warnings = text_at(entry, "compile_warnings");
    return report;
}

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

// Text for XML 1.0, which has no way to write most control characters nor
// U+FFFE and U+FFFF, in UTF-8: those, and other bytes, as escapes (\x1B).
std::string xml_text(std::string_view raw)
{
    return markup_escape(escaped_text(raw, "\n\t"));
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
        text += "stderr:   " + error_lines(finding.err, std::string(10, ' ')) + "\n";
    }
    if (finding.runs > 1) {
        text += "runs:     " + std::to_string(finding.runs) + "\n";
    }
    if (!finding.hint.empty()) {
        text += "hint:     " + finding.hint + "\n";
    }
    return text;
}

// Counts checks and not findings: a check with three findings counts once. It is 0 when no check
// ran, whatever the findings.
std::size_t failed_checks(const Report& report)
{
    return static_cast<std::size_t>(std::count_if(
        report.checks_run.begin(), report.checks_run.end(), [&report](const std::string& check) {
            return std::any_of(report.findings.begin(), report.findings.end(),
                               [&check](const Finding& f) { return f.check == check; });
        }));
}

// An attribute's value: its line ends and tabs as references, which a reader
// keeps (it reads a raw one as a blank).
std::string attribute(const std::string& name, const std::string& value)
{
    std::string text;
    for (const char c : xml_text(value)) {
        text += c == '\n' ? "&#10;" : c == '\t' ? "&#9;" : std::string(1, c);
    }
    return " " + name + "=\"" + text + "\"";
}

// Each check a testcase, its time that of the runs made for it; one
// <failure> for each of its findings.
// A submission that failed before any check ran (it does not compile, or
// has nothing to check): one testcase, its one finding's, failed.
bool failed_unrun(const Report& report)
{
    // Errors are left out because write_suite gives them a form of their own. The last condition
    // is what lets it take the front finding.
    return report.result != Result::error && report.checks_run.empty() && !report.findings.empty();
}

// A suite for each learner, named as the learner is; its properties say how
// the runs were contained, where the work is and, where another learner's
// has the same name, how the two are told apart.
void write_suite(std::ostream& os, const Report& report, const std::string& containment)
{
    const std::string name = report.student.empty() ? report.program : report.student;
    const auto property = [](const char* key, const std::string& value) {
        return "      <property" + attribute("name", key) + attribute("value", value) + "/>\n";
    };
    std::string properties = "    <properties>\n" + property("containment", containment) +
                             property("program", report.program);
    if (!report.shared_name.empty()) {
        properties += property("name", name_note(report));
    }
    if (!report.carried_from.empty()) {
        properties += property("carried_over", carried_note(report));
    }
    properties += "    </properties>\n";
    const std::string time = attribute("time", seconds_text(report.seconds));
    if (failed_unrun(report)) {
        const Finding& finding = report.findings.front();
        os << "  <testsuite" << attribute("name", name)
           << R"( tests="1" failures="1" errors="0" skipped="0")" << time << ">\n"
           << properties << "    <testcase" << attribute("classname", name)
           << attribute("name", finding.check) << time << ">\n      <failure"
           << attribute("message", finding.message) << attribute("type", finding.brief) << ">"
           << xml_text(report.compile_errors.empty() ? failure_text(finding)
                                                     : report.compile_errors)
           << "</failure>\n    </testcase>\n  </testsuite>\n";
        return;
    }
    if (report.result == Result::error) {
        os << "  <testsuite" << attribute("name", name)
           << R"( tests="1" failures="0" errors="1" skipped="0")" << time << ">\n"
           << properties << "    <testcase" << attribute("classname", name) << R"( name="run")"
           << time << ">"
           << "\n      <error" << attribute("message", report.findings.front().message)
           << attribute("type", report.findings.front().brief)
           << "/>\n    </testcase>\n  </testsuite>\n";
        return;
    }
    os << "  <testsuite" << attribute("name", name)
       << attribute("tests", std::to_string(report.checks_run.size() + report.skipped.size()))
       << attribute("failures", std::to_string(failed_checks(report))) << R"( errors="0")"
       << attribute("skipped", std::to_string(report.skipped.size())) << time << ">\n"
       << properties;
    for (const std::string& check : report.checks_run) {
        const auto spent = report.check_seconds.find(check);
        os << "    <testcase" << attribute("classname", name) << attribute("name", check)
           << attribute("time",
                        seconds_text(spent == report.check_seconds.end() ? 0.0 : spent->second));
        std::string failures;
        for (const Finding& finding : report.findings) {
            if (finding.check == check) {
                failures += "      <failure" + attribute("message", finding.message) +
                            attribute("type", finding.brief) + ">" +
                            xml_text(failure_text(finding)) + "</failure>\n";
            }
        }
        if (failures.empty()) {
            os << "/>\n";
        } else {
            os << ">\n" << failures << "    </testcase>\n";
        }
    }
    for (const std::string& check : report.skipped) {
        os << "    <testcase" << attribute("classname", name) << attribute("name", check)
           << R"( time="0">)"
           << "\n      <skipped message=\"left out by --skip\"/>\n    </testcase>\n";
    }
    os << "  </testsuite>\n";
}

// The counts are the sums of the suites' (skipped ones are counted in each
// suite only: the common schema has no such count for the whole); the time
// is the whole check's.
void write_junit(std::ostream& os, const Checked& checked)
{
    const std::vector<Report>& reports = checked.reports;
    std::size_t tests = 0;
    std::size_t failures = 0;
    std::size_t errors = 0;
    for (const Report& report : reports) {
        const bool error = report.result == Result::error;
        tests += error ? 1 : report.checks_run.size() + report.skipped.size();
        errors += error ? 1 : 0;
        failures += failed_checks(report);
        tests += failed_unrun(report) ? 1U : 0U;
        failures += failed_unrun(report) ? 1U : 0U;
    }
    os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<testsuites" << attribute("name", "sign-check-verify")
       << attribute("tests", std::to_string(tests))
       << attribute("failures", std::to_string(failures))
       << attribute("errors", std::to_string(errors))
       << attribute("time", seconds_text(checked.seconds)) << ">\n";
    for (const Report& report : reports) {
        write_suite(os, report, checked.containment);
    }
    os << "</testsuites>\n";
}

} // namespace

const std::vector<Reporter>& reporters()
{
    static const std::vector<Reporter> all = {
        {"text", Format::text, write_text},
        {"json", Format::json,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) {
             write_json(os, checked);
         }},
        {"csv", Format::csv,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) { write_csv(os, checked); }},
        {"junit", Format::junit,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) {
             write_junit(os, checked);
         }},
        {"gradescope", Format::gradescope,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) {
             write_gradescope(os, checked);
         }},
        {"prairielearn", Format::prairielearn,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) {
             write_prairielearn(os, checked);
         }},
        {"github-classroom", Format::github_classroom,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) {
             write_github_classroom(os, checked);
         }},
        {"tap", Format::tap,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) { write_tap(os, checked); }},
        {"html", Format::html,
         [](std::ostream& os, const Checked& checked, bool /*colour*/) {
             write_html(os, checked);
         }},
    };
    return all;
}

// Returns all the programs or throws: whatever goes wrong, from bad JSON to an unknown result
// name, becomes one runtime_error that names the source and keeps the cause. The containment and
// total time at the top level are not read.
std::vector<Report> read_json_report(std::istream& in, const std::string& name)
{
    try {
        const nlohmann::json all = nlohmann::json::parse(in);
        const nlohmann::json& programs = all.at("programs");
        std::vector<Report> reports;
        std::transform(programs.begin(), programs.end(), std::back_inserter(reports), report_from);
        return reports;
    } catch (const std::exception& error) {
        throw std::runtime_error(name + ": not a report of sign-check-verify --format=json (" +
                                 error.what() + ")");
    }
}

// Writes nothing if the table has no entry for the format. The search does not stop at the first
// match, so a format must appear in the table once.
void write_report(std::ostream& os, const Checked& checked, Format format, bool colour)
{
    for (const Reporter& reporter : reporters()) {
        if (reporter.format == format) {
            reporter.write(os, checked, colour);
        }
    }
}

} // namespace sign_check::verify
