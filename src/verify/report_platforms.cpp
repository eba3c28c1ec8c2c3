// The results files of the course platforms that run an autograder in a
// container for each submission: Gradescope's results.json, PrairieLearn's
// external grader results.json, and the result that GitHub Classroom's
// grading reporter reads from a step of the learner's repository's workflow.  Each is for one
// submission; anything else given is said to the learner as the one problem.
//
// On both, every check run is a test, worth its share of the score; checks
// left out are named in the overall output (neither platform has a skipped
// test).  What a failed test shows follows --show.  Every Gradescope test is
// visible: what it may tell a learner is already cut to what --show allows,
// and Gradescope hides the total score from a learner while any test is
// not visible.

#include "report_parts.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace sign_check::verify {
namespace {

using Json = nlohmann::ordered_json;

double hundredths(double value)
{
    return std::round(value * 100) / 100;
}

// Why results for one submission cannot be given, if they cannot.
std::string not_one(const Checked& checked)
{
    if (checked.reports.size() == 1) {
        return {};
    }
    if (checked.reports.empty()) {
        return "There is nothing to check in this submission.";
    }
    std::string names;
    for (const Report& report : checked.reports) {
        names += (names.empty() ? "" : ", ") +
                 terminal_safe(report.student.empty() ? report.program : report.student);
    }
    return "This submission holds " + std::to_string(checked.reports.size()) + " programs (" +
           names + "), and is checked as one: hand in one program.";
}

// Markdown that shows text as it is: every ASCII punctuation character
// escaped, as CommonMark allows.
std::string md_text(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        if (std::string_view("\\`*_{}[]<>()#+-.!|~&\"'=:").find(c) != std::string_view::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

std::string skipped_text(const Report& report)
{
    if (report.skipped.empty()) {
        return {};
    }
    std::string names;
    for (const std::string& check : report.skipped) {
        names += (names.empty() ? "" : ", ") + check;
    }
    return "Not checked (left out): " + names + ".";
}

// How the runs were contained, as a learner is told it: where there is no
// sandbox, without why not (bubblewrap's own words, with its addresses),
// which the course staff see on the checker's standard error.
std::string containment_text(const Checked& checked)
{
    std::string line = checked.containment;
    const std::string none = "no sandbox (";
    const std::size_t why_not_end = line.find("); ");
    if (line.rfind(none, 0) == 0 && why_not_end != std::string::npos) {
        line = "no sandbox of its own here, but" + line.substr(why_not_end + 1);
    }
    return "Runs contained: " + line + ".";
}

struct Test {
    const CheckOutcome* outcome;
    double score = 0;
    double max_score = 0;
};

// The report's score and maximum spread over the checks run in proportion
// to their points, in hundredths, so that the tests add up to both.
std::vector<Test> spread(const Report& report, const std::vector<CheckOutcome>& outcomes)
{
    std::vector<Test> tests;
    double points_run = 0;
    for (const CheckOutcome& outcome : outcomes) {
        if (outcome.state != CheckOutcome::State::skipped) {
            tests.push_back({&outcome, 0, 0});
            points_run += outcome.max_points;
        }
    }
    if (tests.empty() || !(points_run > 0)) {
        return tests;
    }
    double total = 0;
    double scored = 0;
    for (Test& test : tests) {
        test.max_score = hundredths(test.outcome->max_points * report.max_score / points_run);
        test.score = test.outcome->state == CheckOutcome::State::passed ? test.max_score : 0;
        total += test.max_score;
        scored += test.score;
    }
    // Of the tests in a state, the first of the most points.
    const auto largest = [&tests](CheckOutcome::State state) -> Test* {
        const auto less = [state](const Test& a, const Test& b) {
            const bool a_in = a.outcome->state == state;
            const bool b_in = b.outcome->state == state;
            return a_in != b_in ? b_in : a.max_score < b.max_score;
        };
        const auto found = std::max_element(tests.begin(), tests.end(), less);
        return found->outcome->state == state ? &*found : nullptr;
    };
    // What rounding left over goes to the largest test that can take it.
    const auto biggest =
        std::max_element(tests.begin(), tests.end(),
                         [](const Test& a, const Test& b) { return a.max_score < b.max_score; });
    const double over = hundredths(report.max_score - total);
    biggest->max_score = hundredths(biggest->max_score + over);
    if (biggest->outcome->state == CheckOutcome::State::passed) {
        biggest->score = biggest->max_score;
        scored += over;
    }
    const double missing = hundredths(report.score - scored);
    Test* taker =
        missing > 0 ? largest(CheckOutcome::State::failed) : largest(CheckOutcome::State::passed);
    if (missing != 0 && taker != nullptr) {
        taker->score = std::clamp(hundredths(taker->score + missing), 0.0, taker->max_score);
    }
    return tests;
}

std::string gradescope_output(const CheckOutcome& outcome, Show show)
{
    std::string text;
    for (const Finding* finding : outcome.findings) {
        text += (text.empty() ? "" : "\n") + std::string("**") +
                md_text(finding_headline(*finding, show)) + "**\n";
        const std::string details = finding_details(*finding, show, "");
        if (!details.empty()) {
            text += "\n" + md_fenced(details);
        }
    }
    return text;
}

// Why no check judged the one submission, if none did: its reason and the
// compiler's first errors.
struct Problem {
    std::string reason;
    std::string compiler;
};

Problem problem_of(const Checked& checked)
{
    std::string reason = not_one(checked);
    if (!reason.empty()) {
        return {reason, {}};
    }
    const Report& report = checked.reports.front();
    return not_judged(report) ? Problem{not_judged_reason(report), report.compile_errors}
                              : Problem{};
}

nlohmann::ordered_json prairielearn_test(const CheckOutcome& outcome, Show show)
{
    nlohmann::ordered_json one;
    one["name"] = outcome.check;
    one["description"] = outcome.description;
    one["points"] = hundredths(outcome.points);
    one["max_points"] = hundredths(outcome.max_points);
    if (outcome.state == CheckOutcome::State::passed) {
        one["message"] = "Passed.";
        return one;
    }
    std::string message;
    std::string output;
    for (const Finding* finding : outcome.findings) {
        message += (message.empty() ? "" : " ") + finding_headline(*finding, show);
        const std::string details = finding_details(*finding, show, "");
        if (!details.empty()) {
            // The message has the headline of a lone finding.
            output += outcome.findings.size() == 1
                          ? details
                          : finding_headline(*finding, show) + "\n" + details;
        }
    }
    one["message"] = message;
    if (!output.empty()) {
        one["output"] = output;
    }
    return one;
}

} // namespace

void write_gradescope(std::ostream& os, const Checked& checked)
{
    Json results;
    results["execution_time"] = hundredths(checked.seconds);
    results["output_format"] = "md";
    results["test_output_format"] = "md";
    results["visibility"] = "visible";
    const Problem problem = problem_of(checked);
    if (!problem.reason.empty()) {
        std::string output = md_text(problem.reason) + "\n";
        if (!problem.compiler.empty()) {
            output += "\n" + md_fenced(safe_lines(problem.compiler));
        }
        results["score"] = 0;
        results["output"] = output + "\n" + md_text(containment_text(checked)) + "\n";
        results["tests"] = Json::array();
        os << results.dump(2) << '\n';
        return;
    }
    const Report& report = checked.reports.front();
    const std::vector<CheckOutcome> outcomes = check_outcomes(report);
    const std::vector<Test> tests = spread(report, outcomes);
    const auto passed = std::count_if(tests.begin(), tests.end(), [](const Test& test) {
        return test.outcome->state == CheckOutcome::State::passed;
    });
    std::string output = "**" +
                         md_text("Score: " + number_text(report.score) + " of " +
                                 number_text(report.max_score) + "; " + std::to_string(passed) +
                                 " of " + std::to_string(tests.size()) + " checks passed.") +
                         "**\n";
    if (!report.compile_warnings.empty()) {
        output += "\n" + md_text("The compiler warns:") + "\n\n" +
                  md_fenced(safe_lines(report.compile_warnings));
    }
    if (!report.skipped.empty()) {
        output.append("\n").append(md_text(skipped_text(report))).append("\n");
    }
    results["score"] = hundredths(report.score);
    results["output"] = output + "\n" + md_text(containment_text(checked)) + "\n";
    results["tests"] = Json::array();
    for (const Test& test : tests) {
        Json one;
        one["name"] = test.outcome->check + ": " + test.outcome->description;
        one["score"] = test.score;
        one["max_score"] = test.max_score;
        const bool ok = test.outcome->state == CheckOutcome::State::passed;
        one["status"] = ok ? "passed" : "failed";
        if (!ok) {
            one["output"] = gradescope_output(*test.outcome, checked.show);
            one["output_format"] = "md";
        }
        one["visibility"] = "visible";
        results["tests"].push_back(std::move(one));
    }
    os << results.dump(2) << '\n';
}

void write_prairielearn(std::ostream& os, const Checked& checked)
{
    Json results;
    const Problem problem = problem_of(checked);
    if (!problem.reason.empty()) {
        results["gradable"] = false;
        results["message"] = problem.reason;
        Json errors = Json::array({problem.reason});
        if (!problem.compiler.empty()) {
            const std::string said = safe_lines(problem.compiler);
            errors.push_back(said);
            results["output"] = said;
        }
        results["format_errors"] = std::move(errors);
        os << results.dump(2) << '\n';
        return;
    }
    const Report& report = checked.reports.front();
    const std::vector<CheckOutcome> outcomes = check_outcomes(report);
    std::size_t run = 0;
    std::size_t passed = 0;
    Json tests = Json::array();
    for (const CheckOutcome& outcome : outcomes) {
        if (outcome.state == CheckOutcome::State::skipped) {
            continue;
        }
        ++run;
        passed += outcome.state == CheckOutcome::State::passed ? 1U : 0U;
        tests.push_back(prairielearn_test(outcome, checked.show));
    }
    results["gradable"] = true;
    results["score"] =
        report.max_score > 0 ? std::clamp(report.score / report.max_score, 0.0, 1.0) : 0.0;
    results["message"] = "Score: " + number_text(report.score) + " of " +
                         number_text(report.max_score) + "; " + std::to_string(passed) + " of " +
                         std::to_string(run) + " checks passed.";
    std::string output;
    if (!report.compile_warnings.empty()) {
        output += "The compiler warns:\n" + safe_lines(report.compile_warnings) + "\n";
    }
    if (!report.skipped.empty()) {
        output += skipped_text(report) + "\n";
    }
    results["output"] = output + containment_text(checked) + "\n";
    results["tests"] = std::move(tests);
    os << results.dump(2) << '\n';
}

// GitHub Classroom's grading reporter reads each runner's result (given it
// base64-encoded): its version (1), status (pass, fail or error), max_score
// and tests, each with a name, a status, the score it adds to the grade and
// a message.  The reporter fails the workflow on any status but pass, and
// gives the classroom the sum of the tests' scores out of max_score.
void write_github_classroom(std::ostream& os, const Checked& checked)
{
    Json results;
    results["version"] = 1;
    const Problem problem = problem_of(checked);
    if (!problem.reason.empty()) {
        const bool ours =
            checked.reports.size() != 1 || checked.reports.front().result == Result::error;
        results["status"] = ours ? "error" : "fail";
        results["max_score"] =
            checked.reports.size() == 1 ? hundredths(checked.reports.front().max_score) : 100.0;
        Json one;
        one["name"] = ours ? "submission" : checked.reports.front().findings.front().check;
        one["status"] = results["status"];
        one["score"] = 0;
        one["message"] = problem.reason +
                         (problem.compiler.empty() ? "" : "\n" + safe_lines(problem.compiler)) +
                         "\n" + containment_text(checked);
        results["tests"] = Json::array({one});
        os << results.dump(2) << '\n';
        return;
    }
    const Report& report = checked.reports.front();
    const std::vector<CheckOutcome> outcomes = check_outcomes(report);
    const std::vector<Test> tests = spread(report, outcomes);
    const bool all_passed = std::all_of(tests.begin(), tests.end(), [](const Test& test) {
        return test.outcome->state == CheckOutcome::State::passed;
    });
    results["status"] = all_passed ? "pass" : "fail";
    results["max_score"] = hundredths(report.max_score);
    results["tests"] = Json::array();
    for (const Test& test : tests) {
        Json one;
        one["name"] = test.outcome->check + ": " + test.outcome->description;
        const bool ok = test.outcome->state == CheckOutcome::State::passed;
        one["status"] = ok ? "pass" : "fail";
        one["score"] = test.score;
        std::string message;
        for (const Finding* finding : test.outcome->findings) {
            message += (message.empty() ? "" : "\n") + finding_headline(*finding, checked.show);
            const std::string details = finding_details(*finding, checked.show, "  ");
            if (!details.empty()) {
                message += "\n" + details;
            }
        }
        one["message"] = ok ? "Passed." : message;
        results["tests"].push_back(std::move(one));
    }
    os << results.dump(2) << '\n';
}

} // namespace sign_check::verify
