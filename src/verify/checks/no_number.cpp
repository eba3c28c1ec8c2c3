// no-number: input with no number before its end (white space, nothing,
// the null device) leaves num as it started, so any one verdict will do,
// but always the same one.

#include "check.hpp"

#include <algorithm>
#include <map>

namespace sign_check::verify {
namespace {

// Covers the table rows that the dialogue check skips. Their verdict is left unset, since it
// depends on num's starting value.
std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    std::vector<Run> runs;
    for (const Case& c : cases()) {
        if (c.no_number) {
            runs.push_back(piped(name::no_number, std::string(c.input)));
        }
    }
    // Empty input once more: the same verdict every time.
    runs.push_back(piped(name::no_number, ""));
    // Its input is empty like the piped run's, so the text in parentheses is what tells the two
    // apart in a message.
    Run null_device = piped(name::no_number, "",
#ifdef _WIN32
                            "(standard input is NUL)"
#else
                            "(standard input is /dev/null)"
#endif
    );
    null_device.in = Run::Input::null_device;
    runs.push_back(null_device);
    for (Run& planned : runs) {
        planned.given_end = true;
    }
    return runs;
}

// A program that writes no verdict in any run earns none of this check's
// points either, though its runs here were stopped before they could show it.
void judge_silence(const Runs& runs, Judge& judge)
{
    std::vector<std::size_t> own = runs.of(name::no_number);
    const std::vector<std::size_t> left_out = runs.left_out(name::no_number);
    own.insert(own.end(), left_out.begin(), left_out.end());
    const std::string key = std::string(name::no_number) + ":no-verdict";
    if (runs.answered() || own.empty() || !judge.with_key(key).empty()) {
        return;
    }
    judge.add({key, make(name::no_number, "no verdict line",
                         "It writes no verdict in any run, with a number or without.")},
              runs.run(own.front()), runs.outcome(own.front()));
}

void judge(const Runs& runs, Judge& judge)
{
    const std::vector<std::size_t> own = runs.of(name::no_number);
    std::vector<std::pair<std::size_t, std::string_view>> unset(own.size());
    std::transform(own.begin(), own.end(), unset.begin(), [&](std::size_t i) {
        return std::pair{i, judge_piped(runs, i, judge, name::no_number, false)};
    });
    judge_silence(runs, judge);
    std::map<std::string_view, std::size_t> given;
    bool same_input_differs = false;
    for (const auto& [a, va] : unset) {
        if (va.empty()) {
            continue;
        }
        given.emplace(va, a);
        for (const auto& [b, vb] : unset) {
            same_input_differs = same_input_differs || (!vb.empty() && va != vb &&
                                                        runs.run(a).input == runs.run(b).input &&
                                                        runs.run(a).in == runs.run(b).in);
        }
    }
    if (given.size() < 2) {
        return;
    }
    std::string which;
    for (const auto& [verdict, index] : given) {
        which += (which.empty() ? "" : "; ") + verdict_name(verdict) + " for " +
                 quoted(runs.run(index).shown);
    }
    Finding finding =
        same_input_differs
            ? make(name::no_number, "verdict changes from run to run",
                   "With no number in the input, the verdict changes from run to run (" + which +
                       "): is `num` given a value before the read?")
            : make(name::no_number, "verdict differs without a number",
                   "Inputs with no number get different verdicts (" + which +
                       "); they should all get the same one.");
    const std::size_t first = given.begin()->second;
    judge.add({"no-number-differs", finding}, runs.run(first), runs.outcome(first));
}

} // namespace

// A const object at namespace scope is local to its file unless declared extern. The omitted
// finish stays null.
extern const Check no_number_check = {
    name::no_number,
    "input with no number: one verdict, the same every time",
    10,
    false,
    false,
    plan,
    judge,
};

} // namespace sign_check::verify
