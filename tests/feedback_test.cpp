// A learner's feedback page and file name, from made-up findings: what a
// hostile program wrote never reaches the page raw, and --show's levels
// keep back what they say.

#include "check.hpp"
#include "feedback.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sign_check::verify {
namespace {

TEST(Feedback, FileNamesAreSafe)
{
    const std::vector<std::pair<std::string, std::string>> names = {
        {"ada", "ada"},
        {"Grace Hopper", "Grace Hopper"},
        {"../../etc/passwd", "_._.._etc_passwd"},
        {".hidden", "_hidden"},
        {"a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"new\nline\x1b", "new_line_"},
        {"Jos\xC3\xA9", "Jos\xC3\xA9"},
        {"", "_"},
    };
    for (const auto& [student, file] : names) {
        EXPECT_EQ(file_name_for(student), file) << student;
    }
}

Report hostile()
{
    Report report;
    report.student = "<b>mallory</b>";
    report.result = Result::fail;
    report.score = 55;
    Finding finding =
        make("dialogue", "wrong verdict", "It answers <script>.", std::string("You entered zero\n"),
             std::string("<script>alert(1)</script>\x1b[2J\n"));
    finding.input = "0\n";
    finding.hint = "Compare with 0 & say so";
    report.findings = {finding};
    return report;
}

TEST(Feedback, HtmlNeverRawAndShownAsAsked)
{
    for (const Show show : {Show::full, Show::inputs, Show::verdicts}) {
        const std::string page = feedback_html(hostile(), show);
        EXPECT_EQ(page.find("<script"), std::string::npos) << page;
        EXPECT_EQ(page.find("<b>"), std::string::npos) << page;
        EXPECT_EQ(page.find('\x1b'), std::string::npos) << page;
        EXPECT_NE(page.find("&lt;b&gt;mallory&lt;/b&gt;"), std::string::npos) << page;
        EXPECT_NE(page.find("Score: 55 out of 100"), std::string::npos) << page;
        const bool expected = page.find("entered\xC2\xB7zero") != std::string::npos;
        const bool actual = page.find("script&gt;alert(1)") != std::string::npos;
        const bool hint = page.find("Compare with 0 &amp; say so") != std::string::npos;
        EXPECT_EQ(expected, show == Show::full) << page;
        EXPECT_EQ(actual, show != Show::verdicts) << page;
        EXPECT_EQ(hint, show != Show::verdicts) << page;
        // The first difference marked only where the expected text is shown.
        EXPECT_EQ(page.find("<mark>") != std::string::npos, show == Show::full) << page;
    }
    const std::string md = feedback_markdown(hostile(), Show::full);
    // Text as Markdown's, with HTML made plain; the program's output only in
    // code blocks, where Markdown shows it as it is.
    EXPECT_NE(md.find("It answers &lt;script&gt;."), std::string::npos) << md;
    EXPECT_NE(md.find("```\n\"<script>alert(1)</script>\\x1B[2J\\n\"\n ^ first difference"),
              std::string::npos)
        << md;
}

} // namespace
} // namespace sign_check::verify
