// no-pause: the program ends as soon as it has written its verdict, with
// its input still open: no "press Enter", no second read, no sleep.  It
// judges the runs with input held open that other checks plan; a run still
// going pause_grace after its verdict is a pause, and once the program has
// paused in pauses_before_cut runs its later ones are cut then (run.cpp).

#include "check.hpp"

#include <array>
#include <cstdio>

namespace sign_check::verify {
namespace {

// How it went on after its verdict, for a message.
std::string how_it_paused(const Outcome& outcome, const Options& options)
{
    if (waited_out(outcome)) {
        return how_it_waited(outcome, options);
    }
    if (outcome.cut) {
        return "was still running " + format_seconds(pause_grace) + " after its verdict";
    }
    std::array<char, 32> seconds{};
    static_cast<void>(
        std::snprintf(seconds.data(), seconds.size(), "%.1f", outcome.after_verdict.value_or(0)));
    return std::string("ends ") + seconds.data() + " s after its verdict";
}

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.all()) {
        const Run& planned = runs.run(i);
        const Outcome& outcome = runs.outcome(i);
        if (input_left_open(planned) && paused_after_verdict(outcome)) {
            judge.add({"pause", make(name::no_pause, "waits after the verdict",
                                     "It does not end after writing the verdict: with input held "
                                     "open it " +
                                         how_it_paused(outcome, runs.options()) +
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
