#include "scoring.hpp"

#include "check.hpp"
#include "dialogue_table.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>

namespace sign_check::verify {
namespace {

// The most that a points file may give one check. The message in read_line spells the range out as
// text, so the two must change together.
constexpr double most_points = 1000;

std::string trimmed(const std::string& text)
{
    // Carriage returns go too, so lines that end in "\r\n" read the same as those that end in
    // "\n".
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Points as a teacher writes them: digits, with at most one '.' among them
// (and few enough that they stay a number).
bool parse_points_value(const std::string& text, double& value)
{
    // Tested before std::stod, which throws on "." and would quietly stop at a second dot or
    // accept an exponent. Twelve characters cannot overflow a double. So "7", ".5" and "5." pass,
    // while "-1", "1e3" and "1.2.3" do not.
    const bool digits = !text.empty() && text.size() <= 12 &&
                        text.find_first_not_of("0123456789.") == std::string::npos &&
                        std::count(text.begin(), text.end(), '.') <= 1 && text != ".";
    if (!digits) {
        return false;
    }
    value = std::stod(text);
    return value <= most_points;
}

// Where the table has the check's points; table.size() when it has none.
std::size_t index_of(const PointsTable& table, const std::string& check)
{
    const auto found = std::find_if(table.begin(), table.end(),
                                    [&check](const CheckPoints& p) { return p.check == check; });
    return static_cast<std::size_t>(found - table.begin());
}

// score's rounding: to the nearest tenth, halves up, never up to max_score
// from below it.
double rounded(double points, double points_run, double max_score)
{
    if (points == points_run) {
        return max_score;
    }
    const double tenths = std::floor(10 * max_score * points / points_run + 0.5);
    return std::max(0.0, std::min(tenths / 10, max_score - 0.1));
}

// What a check run gets of its points: all of them with no finding of it,
// the shares of the groups that no finding costs where each finding names
// the groups it costs, else none; each group's share too.
CheckScore points_kept(const PointsTable& table, const std::string& check,
                       const std::vector<const Finding*>& findings)
{
    CheckScore scored{check, 0, points_of(table, check)};
    const bool whole = std::any_of(findings.begin(), findings.end(),
                                   [](const Finding* finding) { return finding->groups.empty(); });
    for (const CheckPoints& part : shares(table, check)) {
        const bool lost =
            whole || std::any_of(findings.begin(), findings.end(), [&part](const Finding* finding) {
                return std::find(finding->groups.begin(), finding->groups.end(), part.check) !=
                       finding->groups.end();
            });
        scored.parts.push_back({part.check, lost ? 0 : part.points, part.points});
        scored.points += scored.parts.back().points;
    }
    if (findings.empty() || scored.parts.empty()) {
        scored.points = findings.empty() ? scored.max_points : 0; // not a sum that rounding moved
    }
    return scored;
}

[[noreturn]] void no_points(const std::string& check)
{
    throw PointsError("no points for the check '" + check + "'");
}

// One line of a points file that is not blank, its comment cut off; throws
// PointsError, without the file and line, for what it cannot take.
CheckPoints read_line(const std::string& text, const std::vector<std::string>& checks)
{
    // The split is at the first '=', so "a = 1 = 2" has the value "1 = 2", which is then refused
    // as a number.
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
        throw PointsError("expected 'check = points', not '" + text + "'");
    }
    CheckPoints read{trimmed(text.substr(0, equals)), 0};
    const std::string value = trimmed(text.substr(equals + 1));
    if (std::find(checks.begin(), checks.end(), read.check) == checks.end()) {
        throw PointsError("there is no check called '" + read.check + "'");
    }
    if (!parse_points_value(value, read.points)) {
        throw PointsError("the points of '" + read.check +
                          "' must be a number from 0 to 1000, not '" + value + "'");
    }
    return read;
}

} // namespace

const PointsTable& default_points()
{
    static const PointsTable table = [] {
        PointsTable made;
        for (const Check* check : registry()) {
            made.push_back({check->name, check->points});
            if (std::string_view(check->name) == name::dialogue) {
                std::transform(groups().begin(), groups().end(), std::back_inserter(made),
                               [check](const Group& group) -> PointsTable::value_type {
                                   return {part_name(check->name, group.name), group.points};
                               });
            }
        }
        return made;
    }();
    return table;
}

std::string part_name(const std::string& check, const std::string& group)
{
    return check + "." + group;
}

PointsTable shares(const PointsTable& table, const std::string& check)
{
    const std::string prefix = part_name(check, "");
    PointsTable parts;
    double weights = 0;
    for (const CheckPoints& entry : table) {
        if (entry.check.compare(0, prefix.size(), prefix) == 0) {
            parts.push_back({entry.check.substr(prefix.size()), entry.points});
            weights += entry.points;
        }
    }
    if (!(weights > 0)) {
        return {};
    }
    const double points = points_of(table, check);
    for (CheckPoints& part : parts) {
        part.points = part.points * points / weights;
    }
    return parts;
}

PointsTable read_points(std::istream& in, const std::string& file_name,
                        const std::vector<std::string>& checks)
{
    PointsTable read;
    // Where each check was first given points, for the message about a repeat.
    std::map<std::string, int> line_of;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // Without a '#', find gives npos and the whole line is kept. Blank and comment lines are
        // skipped but still counted, so the number in a message is the one an editor shows.
        const std::string text = trimmed(line.substr(0, line.find('#')));
        if (text.empty()) {
            continue;
        }
        // Errors from read_line and the repeat below are both caught here, the one place that
        // knows the file and the line, and thrown again with these in front.
        try {
            CheckPoints entry = read_line(text, checks);
            // emplace leaves an entry that is already there alone, so first still points at the
            // earlier line.
            if (const auto [first, fresh] = line_of.emplace(entry.check, number); !fresh) {
                throw PointsError("'" + entry.check + "' is given points twice (first on line " +
                                  std::to_string(first->second) + ")");
            }
            read.push_back(std::move(entry));
        } catch (const PointsError& error) {
            throw PointsError(file_name + ":" + std::to_string(number) + ": " + error.what());
        }
    }
    return read;
}

PointsTable with_overrides(PointsTable table, const PointsTable& overrides)
{
    // table is the caller's copy, so the defaults are not touched. If a check comes twice in
    // overrides, the later one wins.
    for (const CheckPoints& override_points : overrides) {
        const std::size_t at = index_of(table, override_points.check);
        if (at == table.size()) {
            no_points(override_points.check);
        }
        table[at].points = override_points.points;
    }
    return table;
}

double points_of(const PointsTable& table, const std::string& check)
{
    const std::size_t at = index_of(table, check);
    if (at == table.size()) {
        no_points(check);
    }
    return table[at].points;
}

Score score(const PointsTable& table, const std::vector<std::string>& checks_run,
            const std::vector<std::string>& failed, double max_score)
{
    if (!(max_score > 0)) {
        throw std::invalid_argument("the maximum score must be above 0");
    }
    Score result;
    result.max_score = max_score;
    for (const std::string& check : checks_run) {
        const double points = points_of(table, check);
        result.points_run += points;
        if (std::find(failed.begin(), failed.end(), check) == failed.end()) {
            result.points += points;
        }
    }
    result.score = rounded(result.points, result.points_run, max_score);
    return result;
}

void score_report(Report& report, const PointsTable& table, double max_score)
{
    report.max_score = max_score;
    report.scores.clear();
    double points = 0;
    double points_run = 0;
    for (const std::string& check : report.checks_run) {
        std::vector<const Finding*> own;
        for (const Finding& finding : report.findings) {
            if (finding.check == check) {
                own.push_back(&finding);
            }
        }
        CheckScore scored = points_kept(table, check, own);
        points += scored.points;
        points_run += scored.max_points;
        report.scores.push_back(std::move(scored));
    }
    const bool judged = (report.result == Result::pass || report.result == Result::fail) &&
                        std::none_of(report.findings.begin(), report.findings.end(),
                                     [](const Finding& f) { return f.check == submission_check; });
    if (!(max_score > 0)) {
        throw std::invalid_argument("the maximum score must be above 0");
    }
    report.score = judged ? rounded(points, points_run, max_score) : 0;
}

} // namespace sign_check::verify
