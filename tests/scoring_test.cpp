// Points and a score, as tables without processes: the arithmetic, the
// points file and its errors, and the defaults against the checker's checks.

#include "check.hpp"
#include "scoring.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <iterator>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace sign_check::verify {
namespace {

// One row of the table behind ScoreOf: the arguments for one call of score() and the score it must
// give. The name also becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
struct Scoring {
    const char* name;
    PointsTable table;
    // A check of the table that is left out here counts on neither side: with a, b and c run and c
    // failed, the share is 75 of 90, not 75 of 100.
    std::vector<std::string> run;
    // May name a check more than once, or one that was not run. Three entries for c still cost its
    // 15 points once, and an entry that is not in run costs nothing.
    std::vector<std::string> failed;
    double max_score;
    // The rounded result, in tenths: 1 of 16 points is 6.25 and gives 6.3. A share of 9999 in
    // 10000 would round to 100.0, but a lost point must show, so 99.9 is expected.
    double score;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter; without it, a
// failing row would be shown as raw bytes.
std::ostream& operator<<(std::ostream& os, const Scoring& scoring)
{
    return os << scoring.name;
}

// The points add up to 100, so with everything run and a maximum of 100 a failure costs exactly
// its own points. This must stay above the scorings, which copy it while they are initialised.
const PointsTable four = {{"a", 50}, {"b", 25}, {"c", 15}, {"d", 10}};
const std::vector<std::string> all_four = {"a", "b", "c", "d"};

// clang-format off
const std::vector<Scoring> scorings = {
    {"all_pass", four, all_four, {}, 100, 100},
    {"one_fails_its_share", four, all_four, {"b"}, 100, 75},
    {"a_check_fails_once_however_many_findings", four, all_four, {"c", "c", "c"}, 100, 85},
    {"all_fail", four, all_four, {"a", "b", "c", "d"}, 100, 0},
    {"skipped_not_counted", four, {"a", "b", "c"}, {"c"}, 100, 83.3}, // 75 of 90
    {"skipped_and_all_pass", four, {"b", "d"}, {}, 100, 100},
    {"rounds_to_tenths", {{"a", 1}, {"b", 1}, {"c", 1}}, {"a", "b", "c"}, {"c"}, 100, 66.7},
    {"rounds_half_up", {{"a", 1}, {"b", 15}}, {"a", "b"}, {"b"}, 100, 6.3}, // 6.25
    {"a_loss_never_rounds_to_full", {{"a", 9999}, {"b", 1}}, {"a", "b"}, {"b"}, 100, 99.9},
    {"max_score_other_than_100", four, all_four, {"a"}, 20, 10},
    {"max_score_all_pass", four, all_four, {}, 7.5, 7.5},
    {"zero_weight_failure_costs_nothing", {{"a", 10}, {"z", 0}}, {"a", "z"}, {"z"}, 100, 100},
    {"zero_weight_not_in_the_share", {{"a", 10}, {"b", 10}, {"z", 0}}, {"a", "b", "z"}, {"a", "z"}, 100, 50},
    {"nothing_at_stake", {{"z", 0}}, {"z"}, {"z"}, 100, 100},
    {"failure_of_a_check_not_run_ignored", four, {"a"}, {"run"}, 100, 100},
};
// clang-format on

class ScoreOf : public ::testing::TestWithParam<Scoring> {};

TEST_P(ScoreOf, Table)
{
    const Scoring& s = GetParam();
    const Score result = score(s.table, s.run, s.failed, s.max_score);
    // Equal to within a few units in the last place, so an unrounded 83.333 would not pass for
    // 83.3.
    EXPECT_DOUBLE_EQ(result.score, s.score);
    EXPECT_DOUBLE_EQ(result.max_score, s.max_score);
    EXPECT_LE(result.points, result.points_run);
}

INSTANTIATE_TEST_SUITE_P(Scoring, ScoreOf, ::testing::ValuesIn(scorings),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Scoring, RefusesWhatItCannotScore)
{
    // A check that was run but has no entry in the table is an error, not a check worth 0.
    EXPECT_THROW(score(four, {"a", "nameless"}, {}), PointsError);
    EXPECT_THROW(score(four, all_four, {}, 0), std::invalid_argument);
    EXPECT_THROW(score(four, all_four, {}, -5), std::invalid_argument);
}

TEST(Scoring, OverridesReplaceOnlyTheirChecks)
{
    // The result is a new table; four is const and serves the other tests unchanged.
    const PointsTable table = with_overrides(four, {{"b", 0}, {"d", 40}});
    EXPECT_EQ(points_of(table, "a"), 50);
    EXPECT_EQ(points_of(table, "b"), 0);
    EXPECT_EQ(points_of(table, "d"), 40);
    // The total is now 50 + 0 + 15 + 40 = 105. Losing d leaves 65, and 65 / 105 is 61.90 percent.
    EXPECT_DOUBLE_EQ(score(table, all_four, {"d"}).score, 61.9); // 65 of 105
    // An override can't add a check: a name that the base table lacks is refused.
    EXPECT_THROW(with_overrides(four, {{"e", 1}}), PointsError);
}

// Every check of the checker has default points, and only they do, besides
// the weights of the dialogue's groups, which add up to its points; those
// of the checks that every run has come to 100, so that a teacher's sums
// are simple.
TEST(Scoring, DefaultsCoverTheChecks)
{
    PointsTable table = default_points();
    const std::string parts = part_name(name::dialogue, "");
    const double weights = std::accumulate(
        table.begin(), table.end(), 0.0, [&parts](double sum, const CheckPoints& entry) {
            return sum + (entry.check.rfind(parts, 0) == 0 ? entry.points : 0);
        });
    EXPECT_DOUBLE_EQ(weights, points_of(table, name::dialogue));
    EXPECT_EQ(shares(table, name::dialogue).size(), groups().size());
    table.erase(std::remove_if(table.begin(), table.end(),
                               [&parts](const CheckPoints& entry) {
                                   return entry.check.rfind(parts, 0) == 0;
                               }),
                table.end());
    ASSERT_EQ(table.size(), registry().size());
    double everywhere = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].check, registry()[i]->name);
        if (!registry()[i]->strict) {
            everywhere += table[i].points;
        }
    }
    EXPECT_DOUBLE_EQ(everywhere, 100);
    // The verdicts weigh most.
    const auto most =
        std::max_element(table.begin(), table.end(),
                         [](const auto& a, const auto& b) { return a.points < b.points; });
    EXPECT_EQ(most->check, name::dialogue);
}

// A report's scores: each check run with what it got, and 0 for a program
// that was not judged, whatever its checks would have given.
TEST(Scoring, ReportScores)
{
    // Of 40 points in all, losing b leaves 30, and 30 / 40 of the maximum of 20 is 15.
    const PointsTable table = {{"a", 30}, {"b", 10}};
    struct Case {
        const char* name;
        Result result;
        std::vector<std::string> findings;
        double score;
        // The points expected for each check, in the order of checks_run. They stay at 30 and 10
        // where the result alone brings the score to 0.
        std::vector<double> got;
    };
    // clang-format off
    const std::vector<Case> rows = {
        {"passed", Result::pass, {}, 20, {30, 10}},
        {"one_failed_twice", Result::fail, {"b", "b"}, 15, {30, 0}},
        {"does_not_compile", Result::does_not_compile, {}, 0, {30, 10}},
        {"could_not_run", Result::error, {"run"}, 0, {30, 10}},
    };
    // clang-format on
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        Report report;
        report.result = c.result;
        report.checks_run = {"a", "b"};
        // The finding "run" in the last row names no check in checks_run, so it takes points from
        // neither; the 0 there comes with Result::error.
        for (const std::string& check : c.findings) {
            report.findings.push_back(make(check.c_str(), "brief", "message"));
        }
        score_report(report, table, 20);
        EXPECT_DOUBLE_EQ(report.score, c.score);
        // The maximum is reported even when the score is 0.
        EXPECT_DOUBLE_EQ(report.max_score, 20);
        ASSERT_EQ(report.scores.size(), 2U);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(report.scores[i].check, report.checks_run[i]);
            EXPECT_DOUBLE_EQ(report.scores[i].points, c.got[i]);
            EXPECT_DOUBLE_EQ(report.scores[i].max_points, table[i].points);
        }
    }
}

// A check shared among groups: a finding that names the groups it costs
// loses only their shares (the weights scaled to the check's points), one
// that names none loses the whole check.
TEST(Scoring, SharedAmongGroups)
{
    const PointsTable table = {{"a", 30}, {"a.x", 1}, {"a.y", 2}, {"b", 10}};
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> findings; // of a, each with its groups
        double a_got;
    };
    // clang-format off
    const std::vector<Case> rows = {
        {"none", {}, 30},
        {"one_group", {{"x"}}, 20},
        {"one_group_twice", {{"x"}, {"x"}}, 20},
        {"both_groups", {{"x"}, {"y"}}, 0},
        {"a_group_and_the_whole", {{"y"}, {}}, 0},
        {"a_group_of_no_weight_given", {{"z"}}, 30},
    };
    // clang-format on
    for (const Case& c : rows) {
        SCOPED_TRACE(c.name);
        Report report;
        report.result = c.findings.empty() ? Result::pass : Result::fail;
        report.checks_run = {"a", "b"};
        for (const std::vector<std::string>& costs : c.findings) {
            report.findings.push_back(make("a", "brief", "message"));
            report.findings.back().groups = costs;
        }
        score_report(report, table, 40);
        ASSERT_EQ(report.scores.size(), 2U);
        EXPECT_DOUBLE_EQ(report.scores[0].points, c.a_got);
        EXPECT_DOUBLE_EQ(report.scores[0].max_points, 30);
        EXPECT_DOUBLE_EQ(report.score, c.a_got + 10);
    }
    // The dialogue's own groups, each worth its share by default.
    const PointsTable dialogue_parts = shares(default_points(), name::dialogue);
    ASSERT_EQ(dialogue_parts.size(), groups().size());
    for (std::size_t i = 0; i < groups().size(); ++i) {
        EXPECT_EQ(dialogue_parts[i].check, groups()[i].name);
        EXPECT_DOUBLE_EQ(dialogue_parts[i].points, groups()[i].points);
    }
}

// The names that read_points accepts, taken from the registry so that these tests use the
// checker's real ones.
std::vector<std::string> names_of_checks()
{
    std::vector<std::string> names;
    std::transform(registry().begin(), registry().end(), std::back_inserter(names),
                   [](const Check* check) { return std::string(check->name); });
    return names;
}

TEST(PointsFile, Reads)
{
    // Lines that are blank, or hold only white space or a remark, give no entry. Spaces around the
    // name and the equals sign are optional, and a remark after the number or a carriage return at
    // the end is dropped.
    std::istringstream in("# points for this term\n"
                          "\n"
                          "dialogue = 60\n"
                          "  quiet=2.5   # stderr matters less here\n"
                          "terminal = 0\r\n"
                          "\t\n");
    const PointsTable read = read_points(in, "points.txt", names_of_checks());
    // Entries keep the order of the file, and checks it doesn't mention are absent, not filled in
    // with defaults.
    const PointsTable expected = {{"dialogue", 60}, {"quiet", 2.5}, {"terminal", 0}};
    ASSERT_EQ(read.size(), expected.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].check, expected[i].check);
        EXPECT_DOUBLE_EQ(read[i].points, expected[i].points);
    }
}

TEST(PointsFile, ErrorsNameTheLine)
{
    const std::vector<std::pair<const char*, const char*>> table = {
        {"dialog = 10\n", "points.txt:1: there is no check called 'dialog'"},
        {"# fine\nquiet 5\n", "points.txt:2: expected 'check = points', not 'quiet 5'"},
        {"quiet = five\n",
         "points.txt:1: the points of 'quiet' must be a number from 0 to 1000, not 'five'"},
        {"quiet = -5\n",
         "points.txt:1: the points of 'quiet' must be a number from 0 to 1000, not '-5'"},
        {"quiet =\n",
         "points.txt:1: the points of 'quiet' must be a number from 0 to 1000, not ''"},
        {"quiet = 1001\n",
         "points.txt:1: the points of 'quiet' must be a number from 0 to 1000, not '1001'"},
        {"quiet = 1.2.3\n",
         "points.txt:1: the points of 'quiet' must be a number from 0 to 1000, not '1.2.3'"},
        {"quiet = 1e3\n",
         "points.txt:1: the points of 'quiet' must be a number from 0 to 1000, not '1e3'"},
        {"quiet = 99999999999999999999\n", "points.txt:1: the points of 'quiet' must be a number "
                                           "from 0 to 1000, not '99999999999999999999'"},
        {"= 5\n", "points.txt:1: there is no check called ''"},
        {"quiet = 1\n\nbounded = 2\nquiet = 3\n",
         "points.txt:4: 'quiet' is given points twice (first on line 1)"},
    };
    for (const auto& [text, message] : table) {
        std::istringstream in(text);
        try {
            read_points(in, "points.txt", names_of_checks());
            // Reached only if nothing was thrown; without it, a text wrongly accepted would pass
            // unnoticed.
            ADD_FAILURE() << "no error for " << text;
        } catch (const PointsError& error) {
            // As a std::string the message is compared by its content; two C strings would be
            // compared by address.
            EXPECT_EQ(std::string(error.what()), message);
        }
    }
}

} // namespace
} // namespace sign_check::verify
