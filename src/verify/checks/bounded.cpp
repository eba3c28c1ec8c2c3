// bounded: every run ends within the deadline and writes less than the cap.
// Once it has been stopped a few times after end of input, the rest of the
// table is not tried (the session's scheduler leaves those runs out).

#include "check.hpp"

namespace sign_check::verify {
namespace {

// How many runs given end of input are stopped at the deadline before the
// rest are left out: the session's.
constexpr int stuck_after = 3;

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.all()) {
        const Run& planned = runs.run(i);
        const Outcome& outcome = runs.outcome(i);
        if (planned.feed == Run::Feed::huge) {
            continue; // the memory checks' own, with a deadline of their own
        }
        const bool held_open = planned.feed == Run::Feed::terminal ||
                               (planned.feed == Run::Feed::held_open && !planned.end_after);
        if (held_open && !outcome.output_capped) {
            continue; // waiting: the no-pause or interactive check's
        }
        if (auto fault =
                judge_stopped(outcome, runs.options(),
                              held_open ? "while its input stayed open" : "after end of input")) {
            judge.add(std::move(*fault), planned, outcome);
        }
    }
}

void finish(const Runs& runs, Judge& judge)
{
    if (runs.not_tried() == 0) {
        return;
    }
    for (Finding* finding : judge.with_key("bounded:")) {
        finding->message += " " + std::to_string(runs.not_tried()) +
                            " more inputs were not tried, since it had been stopped " +
                            std::to_string(stuck_after) + " times.";
    }
}

} // namespace

int stuck_limit()
{
    return stuck_after;
}

extern const Check bounded_check = {
    name::bounded,
    "ends within the deadline, and writes less than the cap",
    10,
    false,
    false,
    nullptr,
    judge,
    finish,
};

} // namespace sign_check::verify
