// The little HTML that every page of ours writes: a learner's text made
// safe to put in a page, and shown with its blanks, line ends and first
// difference from another text visible.
#pragma once

#include <string>
#include <string_view>

namespace sign_check::verify {

// & < > " ' as entities, the rest as it is: for HTML and XML alike.
std::string markup_escape(std::string_view text);

// Text for an HTML page: & < > " ' as entities, and control characters and
// bytes that are not UTF-8 as escapes (\x1B, \n) as the text report shows
// them (terminal_safe), never raw.
std::string html_escape(std::string_view bytes);

// Bytes for a <pre>, each as show_bytes shows it (a blank as a middle dot,
// \n at a line end, which then breaks the line), escaped, with the first
// byte that differs from other in <mark>; where bytes end before other does,
// a marked "(end)".  Long texts are cut to a window around that byte.
std::string html_shown(std::string_view bytes, std::string_view other);

} // namespace sign_check::verify
