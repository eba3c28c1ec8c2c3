// Every format, by its name for --format.

#include "reporters/parts.hpp"

namespace sign_check::verify {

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

void write_report(std::ostream& os, const Checked& checked, Format format, bool colour)
{
    for (const Reporter& reporter : reporters()) {
        if (reporter.format == format) {
            reporter.write(os, checked, colour);
        }
    }
}

} // namespace sign_check::verify
