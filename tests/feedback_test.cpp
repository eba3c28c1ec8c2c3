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

bool has(const std::string& text, const std::string& piece)
{
    return text.find(piece) != std::string::npos;
}

// Whatever --show says: the hostile names and output made plain, the score.
void expect_safe(const std::string& page)
{
    EXPECT_FALSE(has(page, "<script")) << page;
    EXPECT_FALSE(has(page, "<b>")) << page;
    EXPECT_FALSE(has(page, "\x1b")) << page;
    EXPECT_TRUE(has(page, "&lt;b&gt;mallory&lt;/b&gt;")) << page;
    EXPECT_TRUE(has(page, "Score: 55 out of 100")) << page;
}

struct Shown {
    Show show;
    bool expected; // with the first difference marked
    bool actual;
    bool hint;
};

void expect_shown(const std::string& page, const Shown& shown)
{
    EXPECT_EQ(has(page, "entered\xC2\xB7zero"), shown.expected) << page;
    EXPECT_EQ(has(page, "<mark>"), shown.expected) << page;
    EXPECT_EQ(has(page, "script&gt;alert(1)"), shown.actual) << page;
    EXPECT_EQ(has(page, "Compare with 0 &amp; say so"), shown.hint) << page;
}

TEST(Feedback, HtmlNeverRawAndShownAsAsked)
{
    const std::vector<Shown> levels = {
        {Show::full, true, true, true},
        {Show::inputs, false, true, true},
        {Show::verdicts, false, false, false},
    };
    for (const Shown& level : levels) {
        const std::string page = feedback_html(hostile(), level.show);
        expect_safe(page);
        expect_shown(page, level);
    }
}

// Text as Markdown's, with HTML made plain; the program's output only in code
// blocks, where Markdown shows it as it is.
TEST(Feedback, MarkdownKeepsOutputInCodeBlocks)
{
    const std::string md = feedback_markdown(hostile(), Show::full);
    EXPECT_TRUE(has(md, "It answers &lt;script&gt;.")) << md;
    EXPECT_TRUE(has(md, "```\n\"<script>alert(1)</script>\\x1B[2J\\n\"\n ^ first difference"))
        << md;
}

// How each run ended, and the points of each check, as the text report
// gives them: a check that passed, one that failed, one left out.
TEST(Feedback, EndingAndPointsPerCheck)
{
    Report report = hostile();
    report.findings.front().ending = "killed by signal 11 (SIGSEGV)";
    report.checks_run = {"dialogue", "quiet"};
    report.skipped = {"terminal"};
    report.scores = {{"dialogue", 0, 45}, {"quiet", 5, 5}};
    const std::string md = feedback_markdown(report, Show::full);
    EXPECT_TRUE(has(md, "**Score: 55 out of 100**\n\n- dialogue: 0 of 45 points\n- quiet: 5 of 5 "
                        "points\n- terminal: left out\n\n## 1."))
        << md;
    EXPECT_TRUE(has(md, "ended:\n\nkilled by signal 11 \\(SIGSEGV\\)\n\n")) << md;
    const std::string page = feedback_html(report, Show::full);
    EXPECT_TRUE(has(page, "<ul class=\"points\">\n<li>dialogue: 0 of 45 points</li>\n<li>quiet: 5 "
                          "of 5 points</li>\n<li>terminal: left out</li>\n</ul>\n"))
        << page;
    EXPECT_TRUE(has(page, "<p>ended:</p>\n<p>killed by signal 11 (SIGSEGV)</p>\n")) << page;
    EXPECT_FALSE(has(feedback_html(report, Show::verdicts), "ended:"));
}

} // namespace
} // namespace sign_check::verify
