/*
 * Makes bytes fit to stand in a page, at three depths: entities alone, entities over
 * terminal_safe's escapes, and a byte-by-byte view cut to a window around the first difference.
 * Everything passes through markup_escape once, and last, so that the ampersands it writes are not
 * escaped again.
 */
#include "html.hpp"

#include "report.hpp"

#include <algorithm>
#include <cstddef>

namespace sign_check::verify {

std::string markup_escape(std::string_view text)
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
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

namespace {

constexpr std::size_t window_before = 400;
constexpr std::size_t window_bytes = 4000;

} // namespace

std::string html_escape(std::string_view bytes)
{
    return markup_escape(terminal_safe(bytes));
}

std::string html_shown(std::string_view bytes, std::string_view other)
{
    const std::size_t shorter = std::min(bytes.size(), other.size());
    std::size_t common = 0;
    while (common < shorter && bytes[common] == other[common]) {
        ++common;
    }
    const bool differs = bytes != other;
    // With 1000 bytes in common, from is 600 and to is at most 4600, so the differing byte is
    // inside the window; up to 400 in common, or equal texts, start at 0.
    const std::size_t from = differs && common > window_before ? common - window_before : 0;
    const std::size_t to = std::min(bytes.size(), from + window_bytes);
    std::string out = from > 0 ? "..." : "";
    for (std::size_t i = from; i < to; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        const std::string shown = markup_escape(visible_byte(byte));
        out += differs && i == common ? "<mark>" + shown + "</mark>" : shown;
        if (byte == '\n') {
            out += '\n';
        }
    }
    // Here bytes is a prefix of other: no byte is left to mark, so its end is.
    if (differs && common >= to && to == bytes.size()) {
        out += "<mark>(end)</mark>";
    }
    if (to < bytes.size()) {
        out += "... (" + std::to_string(bytes.size()) + " bytes)";
    }
    return out;
}

} // namespace sign_check::verify
