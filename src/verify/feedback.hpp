// Each learner's feedback, in files of their own: the score, and each
// finding with its input, the expected and actual texts with the first
// difference marked, and what to change, as much as Checked::show lets a
// learner see.  Markdown, and the same as a small self-contained HTML page
// (its style inline, no script, nothing fetched).
#pragma once

#include "report.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace sign_check::verify {

// A learner's name as a file name: no folder separator, no character that
// some system refuses in a name, no leading dot; never empty.
std::string file_name_for(std::string_view student);

std::string feedback_markdown(const Report& report, Show show);
std::string feedback_html(const Report& report, Show show);

// Writes <name>.md and <name>.html into folder (made if need be) for every
// report; two learners whose names make one file name get -2, -3 after it.
// Throws std::filesystem::filesystem_error or std::runtime_error when a file
// cannot be written.
void write_feedback(const std::filesystem::path& folder, const Checked& checked);

} // namespace sign_check::verify
