// no-pause: the program ends as soon as it has written its verdict, with
// its input still open: no "press Enter", no second read.  It judges the
// runs with input held open that other checks plan.

#include "check.hpp"

namespace sign_check::verify {
namespace {

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.all()) {
        const Run& planned = runs.run(i);
        const Outcome& outcome = runs.outcome(i);
        const bool held_open = planned.feed == Run::Feed::terminal ||
                               (planned.feed == Run::Feed::held_open && !planned.end_after);
        if (held_open && waited_out(outcome) && find_verdict(outcome.out).count > 0) {
            judge.add({"pause", make(name::no_pause, "waits after the verdict",
                                     "It does not end after writing the verdict: with input held "
                                     "open it " +
                                         how_it_waited(outcome, runs.options()) +
                                         " (a pause, \"press Enter\", or a second read?).")},
                      planned, outcome);
        }
    }
}

} // namespace

extern const Check no_pause_check = {
    name::no_pause,
    "ends as soon as the verdict is written, input held open",
    10,
    false,
    false,
    nullptr,
    judge,
};

} // namespace sign_check::verify
