// strict-unwritable-output: with standard output closed, on the null device
// or on /dev/full, the program still ends with exit status 0, quietly.

#include "check.hpp"

namespace sign_check::verify {
namespace {

constexpr const char* unwritable = "strict-unwritable-output";

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    std::vector<Run> runs;
    for (const Sink& sink : sinks()) {
        // The input is the same for every sink; only the description differs, since the closed
        // kind has no device to name.
        Run planned = piped(unwritable, "5\n",
                            sink.kind == Sink::Kind::closed
                                ? std::string("5 (standard output closed)")
                                : "5 (standard output is " + std::string(sink.path) + ")");
        planned.strict = true;
        // The null device is the last branch, so a kind added to Sink lands there until it gets
        // its own.
        planned.out = sink.kind == Sink::Kind::closed        ? Run::Output::closed
                      : sink.kind == Sink::Kind::full_device ? Run::Output::full_device
                                                             : Run::Output::null_device;
        runs.push_back(planned);
    }
    return runs;
}

// The output is not searched for a verdict, since these sinks keep none of it. What remains to
// judge is what judge_basics looks at.
void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.of(unwritable)) {
        judge_basics(runs, i, judge, unwritable, unwritable);
    }
}

} // namespace

extern const Check unwritable_check = {
    unwritable, "exit 0 with standard output closed, on the null device or on /dev/full",
    5,          true,
    true,       plan,
    judge,
};

} // namespace sign_check::verify
