// PrairieLearn's external grader results.json.

#include "reporters/platforms.hpp"

#include <nlohmann/json.hpp>

namespace sign_check::verify {
namespace {

using Json = nlohmann::ordered_json;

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
    const std::vector<CheckOutcome> outcomes = platform_outcomes(report);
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
                         std::to_string(run) + " tests passed.";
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

} // namespace sign_check::verify
