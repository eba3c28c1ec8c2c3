// terminal: at a pseudo-terminal, the screen is the dialogue's four lines:
// the title, a blank line, the prompt with what was typed echoed after it,
// and the verdict.  A fault that the runs through pipes show as well is the
// dialogue check's; only one they did not (the program does something else
// at a terminal) is this check's.  The screen holds standard error too,
// which is the quiet check's.

#include "check.hpp"

#include <optional>

namespace sign_check::verify {
namespace {

constexpr std::string_view typed_keys = "-12\r";
constexpr std::string_view echo = "-12\r\n";

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    Run planned;
    planned.check = name::terminal;
    planned.feed = Run::Feed::terminal;
    planned.input = std::string(typed_keys);
    planned.verdict = negative;
    // Each line end is CR LF at a terminal.
    planned.greeting = as_written(std::string(title) + std::string(prompt), "\r\n").size();
    planned.shown = "-12 and Enter, typed at a terminal";
    return {planned};
}

// The screen as the output through a pipe would be: without the echo, each
// CR LF the line end.
std::string as_piped(const std::string& screen, std::size_t greeting, const Texts& texts,
                     const std::string& written_greeting)
{
    std::string through_pipe = written_greeting + screen.substr(greeting + echo.size());
    for (std::size_t at = through_pipe.find("\r\n"); at != std::string::npos;
         at = through_pipe.find("\r\n", at)) {
        through_pipe.replace(at, 2, texts.line_end);
        at += texts.line_end.size();
    }
    return through_pipe;
}

// What the screen shows before the program waits, if it is in time: the
// title and prompt as a correct program shows them at a terminal, or as this
// one writes them through a pipe (a wrong text is the dialogue check's).
// Output that comes in another order through a pipe than at a terminal (C's
// stdio and unsynced streams) is judged by the screen itself.
std::optional<std::string> greeting_shown(const Runs& runs, const std::string& before)
{
    for (const std::string* greeting : {&runs.texts().greeting, &runs.greeting()}) {
        const std::string screen = as_written(*greeting, "\r\n");
        if (before.compare(0, screen.size(), screen) == 0) {
            return *greeting;
        }
    }
    return std::nullopt;
}

void judge(const Runs& runs, Judge& judge)
{
    const Texts& texts = runs.texts();
    for (const std::size_t i : runs.of(name::terminal)) {
        const Run& planned = runs.run(i);
        const Outcome& outcome = runs.outcome(i);
        const std::optional<std::string> shown = greeting_shown(runs, outcome.before_input);
        if (!shown) {
            // Either cause looks alike here: the pipe's run tells them apart.
            judge.add({"prompt-late",
                       make(name::prompt_first, "prompt shown late",
                            "The title and prompt are not shown before the program waits for "
                            "input (at a terminal).",
                            as_written(texts.greeting, "\r\n"), outcome.before_input),
                       false},
                      planned, outcome);
        } else if (!outcome.stopped() && !judge.has(std::string(name::quiet) + ":stderr")) {
            const std::string screen = as_written(*shown, "\r\n");
            const std::string expected = as_written(texts.greeting, "\r\n") + std::string(echo) +
                                         as_written(planned.verdict, "\r\n");
            const bool echoed = outcome.out.size() >= screen.size() + echo.size() &&
                                outcome.out.compare(screen.size(), echo.size(), echo) == 0;
            bool new_fault = !echoed;
            if (echoed) {
                const std::string seen_piped =
                    as_meant(runs, as_piped(outcome.out, screen.size(), texts, *shown), *shown);
                for (const Fault& fault : judge_dialogue(seen_piped, planned.verdict, texts,
                                                         runs.greeting(), name::dialogue, true)) {
                    new_fault = new_fault || !judge.has(fault.key);
                }
            }
            if (new_fault && outcome.out != expected) {
                judge.add({"terminal", make(name::terminal, "wrong screen at a terminal",
                                            "At a terminal, the screen is not the dialogue's "
                                            "four lines.",
                                            expected, outcome.out)},
                          planned, outcome);
            }
        }
        if (waited_out(outcome) && find_verdict(outcome.out).count == 0) {
            judge.add({"terminal:no-answer",
                       make(name::terminal, "no answer at Enter",
                            "It does not answer when the number's line is entered at a terminal: "
                            "it wrote no verdict and " +
                                how_it_waited(outcome, runs.options()) + ".")},
                      planned, outcome);
        }
    }
}

} // namespace

extern const Check terminal_check = {
    name::terminal, "the screen at a terminal", 5, false, true, plan, judge,
};

} // namespace sign_check::verify
