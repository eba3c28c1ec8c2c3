// The result a GitHub Classroom workflow's grading reporter reads.

#include "reporters/platforms.hpp"

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace sign_check::verify {
using Json = nlohmann::ordered_json;

namespace {

// Points to the hundredth as the tests' scores have them: 4, 3.46.
std::string points_text(double points)
{
    std::array<char, 32> buf{};
    static_cast<void>(std::snprintf(buf.data(), buf.size(), "%.2f", points));
    std::string text = buf.data();
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

} // namespace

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
    const std::vector<CheckOutcome> outcomes = platform_outcomes(report);
    const std::vector<Test> tests = spread(report, outcomes);
    const bool all_passed = std::all_of(tests.begin(), tests.end(), [](const Test& test) {
        return test.outcome->state == CheckOutcome::State::passed;
    });
    results["status"] = all_passed ? "pass" : "fail";
    results["max_score"] = hundredths(report.max_score);
    results["tests"] = Json::array();
    for (const Test& test : tests) {
        Json one;
        // The reporter shows no test's maximum: the name says it.
        one["name"] = test.outcome->check + " (" + points_text(test.max_score) +
                      " points): " + test.outcome->description;
        const bool ok = test.outcome->state == CheckOutcome::State::passed;
        one["status"] = ok ? "pass" : "fail";
        one["score"] = test.score;
        std::string message;
        for (const Finding* finding : test.outcome->findings) {
            message += (message.empty() ? "" : "\n") + finding_headline(*finding, checked.show);
            const std::string details = finding_details(*finding, checked.show, "  ");
            if (!details.empty()) {
                message += '\n';
                message += details;
            }
        }
        one["message"] = ok ? "Passed." : message;
        results["tests"].push_back(std::move(one));
    }
    os << results.dump(2) << '\n';
}

} // namespace sign_check::verify
