// Gradescope's results.json: a test for each check run.

#include "reporters/platforms.hpp"

#include <nlohmann/json.hpp>

namespace sign_check::verify {
namespace {

using Json = nlohmann::ordered_json;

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

std::string gradescope_output(const CheckOutcome& outcome, Show show)
{
    std::string text;
    for (const Finding* finding : outcome.findings) {
        text += (text.empty() ? "" : "\n") + std::string("**") +
                md_text(finding_headline(*finding, show)) + "**\n";
        const std::string details = finding_details(*finding, show, "");
        if (!details.empty()) {
            text += '\n';
            text += md_fenced(details);
        }
    }
    return text;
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
            output += '\n';
            output +=
                md_fenced(safe_lines(problem.compiler)); // (GCC 12 warns of "..." + a temporary)
        }
        results["score"] = 0;
        results["output"] = output + "\n" + md_text(containment_text(checked)) + "\n";
        results["tests"] = Json::array();
        os << results.dump(2) << '\n';
        return;
    }
    const Report& report = checked.reports.front();
    const std::vector<CheckOutcome> outcomes = platform_outcomes(report);
    const std::vector<Test> tests = spread(report, outcomes);
    const auto passed = std::count_if(tests.begin(), tests.end(), [](const Test& test) {
        return test.outcome->state == CheckOutcome::State::passed;
    });
    std::string output = "**" +
                         md_text("Score: " + number_text(report.score) + " of " +
                                 number_text(report.max_score) + "; " + std::to_string(passed) +
                                 " of " + std::to_string(tests.size()) + " tests passed.") +
                         "**\n";
    if (!report.compile_warnings.empty()) {
        output += '\n';
        output += md_text("The compiler warns:");
        output += "\n\n";
        output += md_fenced(safe_lines(report.compile_warnings));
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

} // namespace sign_check::verify
