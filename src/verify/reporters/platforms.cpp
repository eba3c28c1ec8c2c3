// What the course platforms' results share (see platforms.hpp).

#include "reporters/platforms.hpp"

#include "dialogue_table.hpp"
#include "scoring.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace sign_check::verify {
namespace {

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

} // namespace

std::vector<CheckOutcome> platform_outcomes(const Report& report)
{
    std::vector<CheckOutcome> tests;
    for (CheckOutcome& outcome : check_outcomes(report)) {
        const auto scored =
            std::find_if(report.scores.begin(), report.scores.end(),
                         [&outcome](const CheckScore& s) { return s.check == outcome.check; });
        if (scored == report.scores.end() || scored->parts.empty()) {
            tests.push_back(std::move(outcome));
            continue;
        }
        for (const PartScore& part : scored->parts) {
            const Group* group = group_named(part.check);
            CheckOutcome test{part_name(outcome.check, part.check),
                              group != nullptr ? group->shown : part.check,
                              CheckOutcome::State::passed,
                              part.points,
                              part.max_points,
                              {}};
            std::copy_if(outcome.findings.begin(), outcome.findings.end(),
                         std::back_inserter(test.findings), [&part](const Finding* finding) {
                             return finding->groups.empty() ||
                                    std::find(finding->groups.begin(), finding->groups.end(),
                                              part.check) != finding->groups.end();
                         });
            if (!test.findings.empty()) {
                test.state = CheckOutcome::State::failed;
            }
            tests.push_back(std::move(test));
        }
    }
    return tests;
}

double hundredths(double value)
{
    return std::round(value * 100) / 100;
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

} // namespace sign_check::verify
