// How every report shows what a program wrote and a learner's name: code
// points, escapes, bytes made visible, and the few words of a report.

#include "reporters/parts.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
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

std::string seconds_text(double seconds)
{
    std::array<char, 32> buf{};
    static_cast<void>(std::snprintf(buf.data(), buf.size(), "%.2f", seconds));
    return buf.data();
}

std::size_t utf8_length(std::string_view text, std::size_t at)
{
    const auto [point, length] = code_point_at(text, at);
    return point >= 0x80 && point <= 0x9F ? 0 : length;
}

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

namespace {

std::string hex_byte(unsigned char c)
{
    std::array<char, 8> buf{};
    static_cast<void>(std::snprintf(buf.data(), buf.size(), "\\x%02X", static_cast<unsigned>(c)));
    return buf.data();
}

// One byte as shown: a blank as a middle dot, controls as escapes; and how
// many columns it takes.
std::pair<std::string, std::size_t> visible_and_width(unsigned char c)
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

constexpr std::size_t window_before = 40;
constexpr std::size_t window_bytes = 90;

} // namespace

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
        const auto [text, width] = visible_and_width(static_cast<unsigned char>(bytes[i]));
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
        const std::size_t from =
            warning == std::string::npos ? 0 : report.compile_warnings.rfind('\n', warning) + 1;
        line += (line.empty() ? "" : "; ") + std::string("note (no points): ") +
                first_line(report.compile_warnings.substr(from));
    }
    return line;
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

} // namespace sign_check::verify
