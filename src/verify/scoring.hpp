// Points for each check, and a learner's score from the checks that failed.
//
// Each check is worth some points; a check that failed loses all of its
// points, however many findings it has.  The score is max_score times the
// points of the checks passed over the points of the checks run: a check
// not run (skipped, strict only, or not on this system) counts neither way,
// so the same program gets the same score wherever it is checked.  A check
// worth 0 points is still run and reported, but costs nothing.  The score is
// rounded to the nearest tenth (halves up), except that a score that lost
// points never rounds up to max_score.  When no check run is worth any
// points, the score is max_score.  A submission that does not compile, or
// has nothing to check, scores 0.
//
// The dialogue's points are shared among the groups of its inputs and its
// texts (groups() in dialogue_table.hpp): a finding that names the groups
// it costs (Finding::groups) loses only their shares, so a program wrong on
// one group keeps the others'.  A group's weight is the table's entry
// "dialogue.GROUP"; its share is that weight over the weights of all the
// groups, times the dialogue's points.
//
// The weights are a table of check names and points, not a switch in the
// arithmetic; the defaults are each check's own (Check::points).
#pragma once

#include "model.hpp"

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace sign_check::verify {

struct CheckPoints {
    std::string check;
    double points = 0;
};
using PointsTable = std::vector<CheckPoints>;

// The default points, by check name, in the registry's order: each check's
// own (Check::points), out of 100 over the checks that every run has; after
// the dialogue's, the weights of its groups ("dialogue.zero", ...).
const PointsTable& default_points();

// The name under which a group of a check's points is in the table.
std::string part_name(const std::string& check, const std::string& group);

// What each of a check's groups is worth, out of the check's points in
// table, in the table's order; none for a check not shared among groups.
PointsTable shares(const PointsTable& table, const std::string& check);

// Points of no check, or a line of a points file that cannot be read;
// what() names the file and the line.
struct PointsError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads a points file: one "check = points" a line (points a number from 0
// to 1000, decimals allowed), blank lines and '#' comments (a whole line or
// after the points) allowed.  Throws PointsError for a line that is not of
// that form, a check not in checks, or a check given twice.  file_name is
// for the messages.
PointsTable read_points(std::istream& in, const std::string& file_name,
                        const std::vector<std::string>& checks);

// table, with the points of each check in overrides instead.  Throws
// PointsError for an override of a check that the table does not have.
PointsTable with_overrides(PointsTable table, const PointsTable& overrides);

// The points of one check, from the table; throws PointsError for a check
// that the table does not have.
double points_of(const PointsTable& table, const std::string& check);

struct Score {
    double score = 0;
    double max_score = 100;
    double points = 0;     // of the checks passed
    double points_run = 0; // of the checks run
};

// The score of a submission on which checks_run were run and the checks in
// failed (a name may come more than once) failed.  Throws PointsError for a
// check without points, and std::invalid_argument for a max_score that is
// not above 0.
Score score(const PointsTable& table, const std::vector<std::string>& checks_run,
            const std::vector<std::string>& failed, double max_score = 100);

// Fills report's scores, score and max_score: each check run gets its points
// from table if no finding is of it, the shares of the groups that no
// finding costs if each of its findings names groups, else 0, and a check
// shared among groups each group's share (CheckScore::parts); a program not
// judged (one that does not compile, could not be run, or a submission with
// nothing to check) scores 0.
void score_report(Report& report, const PointsTable& table, double max_score = 100);

} // namespace sign_check::verify
