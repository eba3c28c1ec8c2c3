// interactive: typed in two goes with input held open, the program waits
// while only white space (or a sign, or digits) is typed, and answers as
// soon as the number's line is entered.  Its runs serve no-pause too.

#include "check.hpp"

#include <algorithm>

namespace sign_check::verify {
namespace {

std::vector<Run> plan(const Options& options, const Wanted& wanted)
{
    std::vector<Run> runs;
    if (wanted(name::interactive) || wanted(name::no_pause)) {
        for (const Typing& typing : typings()) {
            if (typing.ends_at_line) {
                runs.push_back(typed(name::interactive, typing, options));
            }
        }
    }
    return runs;
}

// Whether it wrote more than the greeting before the second part was typed:
// a verdict, or anything past the greeting as this program writes it.
bool answered_early(const Run& planned, const Outcome& outcome, const std::string& greeting)
{
    if (planned.input.empty()) {
        return false; // nothing typed yet, nothing to answer
    }
    const std::string& before = outcome.before_input;
    return find_verdict(before).count > 0 ||
           (before.size() > greeting.size() && before.compare(0, greeting.size(), greeting) == 0);
}

void judge(const Runs& runs, Judge& judge)
{
    const std::string& greeting = runs.greeting();
    for (const std::size_t i : runs.of(name::interactive)) {
        const Run& planned = runs.run(i);
        const Outcome& outcome = runs.outcome(i);
        if (answered_early(planned, outcome, greeting)) {
            const std::string more =
                outcome.before_input.substr(std::min(outcome.before_input.size(), greeting.size()));
            judge.add(
                {"answered-early",
                 make(name::interactive, "answers too early",
                      "It answers before the number is typed: after only " + quoted(planned.input) +
                          " it wrote more (" + quoted(more) + "), where it should go on waiting.")},
                planned, outcome);
        } else if (waited_out(outcome) && find_verdict(outcome.out).count == 0) {
            judge.add({"interactive:no-answer",
                       make(name::interactive, "no answer at Enter",
                            "It does not answer when the number's line is entered: with input "
                            "held open it wrote no verdict and " +
                                how_it_waited(outcome, runs.options()) +
                                " (does it wait for end of input?).")},
                      planned, outcome);
        }
    }
}

} // namespace

extern const Check interactive_check = {
    name::interactive,
    "waits while only white space is typed, answers at the number's line",
    5,
    false,
    false,
    plan,
    judge,
};

} // namespace sign_check::verify
