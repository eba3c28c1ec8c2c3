// prompt-first: the title and prompt are on the screen before the program
// waits for input, here through a pipe held open (the terminal check looks
// at a terminal too).

#include "check.hpp"

namespace sign_check::verify {
namespace {

std::vector<Run> plan(const Options& options, const Wanted& /*wanted*/)
{
    Run planned;
    planned.check = name::prompt_first;
    planned.feed = Run::Feed::held_open;
    planned.end_after = true;
    planned.given_end = true; // it ends its input too: a stuck program shows here first
    planned.greeting = Texts(options.line_end).greeting.size();
    planned.shown = "(nothing yet, input held open)";
    return {planned};
}

// How the streams that the program uses are flushed before a read, if its
// source shows it uses one kind alone.
std::string flushing(Streams streams)
{
    switch (streams) {
    case Streams::iostreams:
        return " std::cin is tied to std::cout unless the program unties it.";
    case Streams::stdio:
        return " Through a pipe printf's output waits in its buffer until fflush(stdout).";
    default:
        return {};
    }
}

void judge(const Runs& runs, Judge& judge)
{
    const std::string& greeting = runs.greeting();
    for (const std::size_t i : runs.of(name::prompt_first)) {
        const Outcome& outcome = runs.outcome(i);
        if (outcome.before_input.compare(0, greeting.size(), greeting) == 0) {
            continue;
        }
        Finding finding = make(name::prompt_first, "prompt shown late",
                               "The title and prompt are not shown before the program waits for "
                               "input (through a pipe, input held open).",
                               greeting, outcome.before_input);
        // Something shown means that output is flushed at the read: what is
        // missing is written after it.
        finding.hint =
            outcome.before_input.empty()
                ? "Is standard output flushed before the read?" + flushing(runs.streams())
                : "Only part of it is shown: is the rest written after the read "
                  "instead of before it?";
        judge.add({"prompt-late", finding}, runs.run(i), outcome);
    }
}

} // namespace

extern const Check prompt_first_check = {
    name::prompt_first,
    "title and prompt shown before the program waits for input",
    5,
    false,
    false,
    plan,
    judge,
};

} // namespace sign_check::verify
