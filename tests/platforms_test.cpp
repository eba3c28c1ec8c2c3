// The reports for course platforms, TAP and the class page, written from
// made-up reports: the tests add up to the score whatever the points, --show
// keeps what it must from the learner, a program not judged is said as
// each format says it, and nothing from a program comes out raw.

#include "report.hpp"

#include <array>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <numeric>
#include <sstream>
#include <string>

namespace sign_check::verify {
namespace {

Finding wrong_verdict()
{
    Finding finding;
    finding.check = "dialogue";
    finding.brief = "wrong verdict";
    finding.message = "It answers \"negative\" where the number is zero.";
    finding.input = "0\n";
    finding.expected = "You entered zero\n";
    finding.actual = "You entered a negative number\x1b[2J\xff\n";
    finding.ending = "exit status 0";
    return finding;
}

// Points that do not divide the maximum evenly: three checks of 10, one
// failed, out of 7.
Report odd_points()
{
    Report report;
    report.program = "class/a#b";
    report.student = "a#b <i>";
    report.checks_run = {"dialogue", "quiet", "bounded"};
    report.skipped = {"terminal"};
    report.scores = {{"dialogue", 0, 10}, {"quiet", 10, 10}, {"bounded", 10, 10}};
    report.max_score = 7;
    report.score = 4.7; // 7 * 2/3, to the tenth
    report.result = Result::fail;
    report.findings = {wrong_verdict()};
    return report;
}

std::string written(Format format, const Report& report, Show show = Show::full)
{
    Checked checked;
    checked.reports = {report};
    checked.containment = "bubblewrap 0.8.0";
    checked.show = show;
    std::ostringstream out;
    write_report(out, checked, format, false);
    return out.str();
}

double sum(const nlohmann::json& tests, const char* field)
{
    return std::accumulate(tests.begin(), tests.end(), 0.0,
                           [field](double total, const nlohmann::json& test) {
                               return total + test[field].get<double>();
                           });
}

TEST(Gradescope, TheTestsAddUpToTheScoreAndItsMaximum)
{
    const auto results = nlohmann::json::parse(written(Format::gradescope, odd_points()));
    const auto& tests = results["tests"];
    EXPECT_EQ(tests.size(), 3U); // the check left out is no test
    EXPECT_NEAR(results["score"].get<double>(), 4.7, 1e-9);
    EXPECT_NEAR(sum(tests, "score"), 4.7, 1e-9);
    EXPECT_NEAR(sum(tests, "max_score"), 7, 1e-9);
    for (const auto& test : tests) {
        EXPECT_EQ(test["visibility"], "visible");
    }
    EXPECT_EQ(tests[0]["status"], "failed");
    EXPECT_NE(results["output"].get<std::string>().find("terminal"), std::string::npos);
}

struct Kept {
    Show show;
    bool input, expected, message;
};

void expect_kept(const std::string& out, const Kept& row)
{
    SCOPED_TRACE(out);
    EXPECT_EQ(out.find("zero") != std::string::npos, row.expected || row.message);
    EXPECT_EQ(out.find("entered") != std::string::npos, row.input);
    if (row.show == Show::verdicts) { // the brief is all it says
        EXPECT_NE(out.find("wrong verdict"), std::string::npos);
    }
}

// What each --show leaves in a failed test, on every format that has one.
TEST(Show, KeepsTheExpectedTextAndTheMessageFromTheLearnerAsAsked)
{
    const std::array<Kept, 3> table = {{
        {Show::full, true, true, true},
        {Show::inputs, true, false, true},
        {Show::verdicts, false, false, false},
    }};
    for (const auto& row : table) {
        for (const Format format :
             {Format::gradescope, Format::prairielearn, Format::tap, Format::html}) {
            expect_kept(written(format, odd_points(), row.show), row);
        }
    }
}

TEST(PrairieLearn, ScoresFromZeroToOneAndASubmissionThatDoesNotCompileIsNotGradable)
{
    const auto results = nlohmann::json::parse(written(Format::prairielearn, odd_points()));
    EXPECT_EQ(results["gradable"], true);
    EXPECT_NEAR(results["score"].get<double>(), 4.7 / 7, 1e-9);
    EXPECT_EQ(results["tests"][1]["points"], 10.0);

    Report broken;
    broken.student = "ken";
    broken.result = Result::does_not_compile;
    broken.compile_errors = "sign.cpp:9:17: error: 'number' was not declared\n";
    const auto not_gradable = nlohmann::json::parse(written(Format::prairielearn, broken));
    EXPECT_EQ(not_gradable["gradable"], false);
    EXPECT_FALSE(not_gradable.contains("score"));
    EXPECT_NE(not_gradable["format_errors"].dump().find("'number' was not declared"),
              std::string::npos);
    const auto zero = nlohmann::json::parse(written(Format::gradescope, broken));
    EXPECT_EQ(zero["score"], 0);
    EXPECT_NE(zero["output"].get<std::string>().find("number"), std::string::npos);
}

// The dialogue's points shared among three groups: one wrong verdict costs
// "zero", runs stopped at their deadline cost "zero" and "beyond-range",
// and "positive" is kept.  Every platform has a test for each group, worth
// its share (GitHub Classroom's, which shows no maximum, says it in the
// name), failed with the findings that cost it; the tests add up.
Report shared_dialogue()
{
    Report report;
    report.program = "class/ada";
    report.student = "ada";
    report.checks_run = {"dialogue", "quiet"};
    report.scores = {
        {"dialogue", 10, 30, {{"zero", 0, 10}, {"positive", 10, 10}, {"beyond-range", 0, 10}}},
        {"quiet", 10, 10}};
    report.max_score = 100;
    report.score = 50;
    report.result = Result::fail;
    Finding stopped;
    stopped.check = "dialogue";
    stopped.brief = "no verdict in time";
    stopped.message = "It gives no dialogue in time for 2 of the table's inputs.";
    stopped.groups = {"zero", "beyond-range"};
    report.findings = {wrong_verdict(), stopped};
    report.findings[0].groups = {"zero"};
    return report;
}

TEST(Platforms, EachGroupOfTheDialogueIsATestWorthItsShare)
{
    struct Row {
        const char* name;
        double points;           // as PrairieLearn has them, of 10 each
        double score, max_score; // as the others spread them, out of 100
        const char* status;
        std::size_t findings; // of the two, how many its output says
    };
    const std::array<Row, 4> rows = {{
        {"dialogue.zero", 0, 0, 25, "failed", 2},
        {"dialogue.positive", 10, 25, 25, "passed", 0},
        {"dialogue.beyond-range", 0, 0, 25, "failed", 1},
        {"quiet", 10, 25, 25, "passed", 0},
    }};
    const Report report = shared_dialogue();
    const auto gradescope = nlohmann::json::parse(written(Format::gradescope, report));
    const auto prairielearn = nlohmann::json::parse(written(Format::prairielearn, report));
    const auto classroom = nlohmann::json::parse(written(Format::github_classroom, report));
    ASSERT_EQ(gradescope["tests"].size(), rows.size()) << gradescope.dump(1);
    ASSERT_EQ(prairielearn["tests"].size(), rows.size()) << prairielearn.dump(1);
    ASSERT_EQ(classroom["tests"].size(), rows.size()) << classroom.dump(1);
    EXPECT_NEAR(sum(gradescope["tests"], "score"), 50, 1e-9);
    EXPECT_NEAR(sum(classroom["tests"], "score"), 50, 1e-9);
    EXPECT_NEAR(prairielearn["score"].get<double>(), 0.5, 1e-9);
    const auto said = [](const nlohmann::json& test, const char* field) {
        const auto found = test.find(field);
        const std::string text = found == test.end() ? std::string() : found->get<std::string>();
        return static_cast<std::size_t>(text.find("negative") != std::string::npos) +
               static_cast<std::size_t>(text.find("in time") != std::string::npos);
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows.at(i);
        const bool passed = std::string(row.status) == "passed";
        const auto& on_gradescope = gradescope["tests"][i];
        const auto& on_prairielearn = prairielearn["tests"][i];
        const auto& on_classroom = classroom["tests"][i];
        SCOPED_TRACE(row.name);
        EXPECT_EQ(on_gradescope["name"].get<std::string>().rfind(std::string(row.name) + ": ", 0),
                  0U);
        EXPECT_EQ(on_gradescope["score"], row.score);
        EXPECT_EQ(on_gradescope["max_score"], row.max_score);
        EXPECT_EQ(on_gradescope["status"], row.status);
        EXPECT_EQ(said(on_gradescope, "output"), row.findings);
        EXPECT_EQ(on_prairielearn["name"], row.name);
        EXPECT_EQ(on_prairielearn["points"], row.points);
        EXPECT_EQ(on_prairielearn["max_points"], 10.0);
        EXPECT_EQ(said(on_prairielearn, "message"), row.findings);
        EXPECT_EQ(on_classroom["name"].get<std::string>().rfind(
                      std::string(row.name) + " (" + number_text(row.max_score) + " points): ", 0),
                  0U);
        EXPECT_EQ(on_classroom["score"], row.score);
        EXPECT_EQ(on_classroom["status"], passed ? "pass" : "fail");
        EXPECT_EQ(said(on_classroom, "message"), row.findings);
    }
    EXPECT_EQ(gradescope["tests"][1]["name"], "dialogue.positive: positive numbers");
    EXPECT_EQ(prairielearn["tests"][1]["description"], "positive numbers");
}

// A learner's name and output with '#', markup, a terminal escape and a
// byte that is not UTF-8: none of it raw, in TAP or on the page.
TEST(TapAndHtml, NothingFromAProgramComesOutRaw)
{
    const std::string tap = written(Format::tap, odd_points());
    EXPECT_EQ(tap.rfind("TAP version 13\n1..4\n", 0), 0U);
    EXPECT_NE(tap.find("not ok 1 - a\\#b <i>: dialogue\n  ---\n"), std::string::npos);
    EXPECT_NE(tap.find("ok 4 - a\\#b <i>: terminal # SKIP "), std::string::npos);
    EXPECT_NE(tap.find(R"(actual: "You entered a negative number\x1B[2J\\xFF\n")"),
              std::string::npos);
    const std::string html = written(Format::html, odd_points());
    EXPECT_EQ(html.find("<i>"), std::string::npos);
    EXPECT_NE(html.find("a#b &lt;i&gt;"), std::string::npos);
    EXPECT_EQ(html.find('\x1b'), std::string::npos);
    EXPECT_EQ(html.find('\xff'), std::string::npos);
    EXPECT_NE(html.find("<mark>"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

} // namespace
} // namespace sign_check::verify
