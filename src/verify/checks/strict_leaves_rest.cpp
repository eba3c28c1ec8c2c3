// strict-leaves-rest: given a regular file that others read on from, the
// program leaves its offset just past the number, so the next reader gets
// the rest.

#include "check.hpp"

namespace sign_check::verify {
namespace {

constexpr const char* leaves_rest = "strict-leaves-rest";

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    // Each table row becomes one run carrying the offset the program should leave. For "  -12abc"
    // that is 5, two blanks and the three characters of -12; for "abc" it is 0, since nothing was
    // read as a number.
    std::vector<Run> runs;
    for (const Leftover& leftover : leftovers()) {
        Run planned = piped(leaves_rest, std::string(leftover.contents));
        planned.feed = Run::Feed::shared_file;
        // The quiet check passes over strict runs, so judge must call judge_basics on these
        // itself.
        planned.strict = true;
        planned.verdict = leftover.verdict;
        planned.offset = leftover.offset;
        runs.push_back(planned);
    }
    return runs;
}

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.of(leaves_rest)) {
        judge_basics(runs, i, judge, leaves_rest, leaves_rest);
        const Run& planned = runs.run(i);
        const Outcome& outcome = runs.outcome(i);
        // Where a stopped program left the file does not show where it would have ended, so the
        // offset is compared only for runs that ended by themselves.
        if (!outcome.stopped() && outcome.offset != planned.offset) {
            judge.add({"leaves-rest",
                       make(leaves_rest, "reads past the number",
                            "Given a regular file that others read on from, it leaves the file at "
                            "byte " +
                                std::to_string(outcome.offset) + ", not " +
                                std::to_string(planned.offset) +
                                " just past the number, so the next reader loses what follows.")},
                      planned, outcome);
        }
    }
}

} // namespace

extern const Check leaves_rest_check = {
    leaves_rest, "the rest of a regular input file is left for the next reader",
    5,           true,
    true,        plan,
    judge,
};

} // namespace sign_check::verify
