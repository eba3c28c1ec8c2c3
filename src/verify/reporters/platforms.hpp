// The results files of the course platforms that run an autograder in a
// container for each submission: Gradescope's results.json, PrairieLearn's
// external grader results.json, and the result that GitHub Classroom's
// grading reporter reads from a step of the learner's repository's workflow.  Each is for one
// submission; anything else given is said to the learner as the one problem.
//
// On each, every check run is a test (the dialogue's groups one each),
// worth its share of the score; checks left out are named in the overall
// output (no platform has a skipped test).  What a failed test shows
// follows --show.  Every Gradescope test is visible: what it may tell a
// learner is already cut to what --show allows, and Gradescope hides the
// total score from a learner while any test is not visible.
#pragma once

#include "reporters/parts.hpp"

#include <string>
#include <vector>

namespace sign_check::verify {

double hundredths(double value);

std::string skipped_text(const Report& report);

// How the runs were contained, as a learner is told it: where there is no
// sandbox, without why not (bubblewrap's own words, with its addresses),
// which the course staff see on the checker's standard error.
std::string containment_text(const Checked& checked);

// The tests of a platform: each check as check_outcomes has it, except
// that a check whose points are shared among groups (the dialogue) is a
// test for each group instead, named CHECK.GROUP and described by the
// group's words, worth the group's share, and failed with the findings
// that cost it.
std::vector<CheckOutcome> platform_outcomes(const Report& report);

struct Test {
    const CheckOutcome* outcome = nullptr;
    double score = 0;
    double max_score = 0;
};

// The report's score and maximum spread over the checks run in proportion
// to their points, in hundredths, so that the tests add up to both.
std::vector<Test> spread(const Report& report, const std::vector<CheckOutcome>& outcomes);

// Why no check judged the one submission, if none did: its reason and the
// compiler's first errors.
struct Problem {
    std::string reason;
    std::string compiler;
};

Problem problem_of(const Checked& checked);

} // namespace sign_check::verify
