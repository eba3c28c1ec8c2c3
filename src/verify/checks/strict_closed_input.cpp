// strict-closed-input: with standard input closed, not merely empty, the
// program still writes the dialogue with one verdict and ends with 0.

#include "check.hpp"

namespace sign_check::verify {
namespace {

constexpr const char* closed_input = "strict-closed-input";

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    Run planned = piped(closed_input, "", "(standard input closed)");
    planned.in = Run::Input::closed;
    planned.strict = true;
    return {planned};
}

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.of(closed_input)) {
        judge_basics(runs, i, judge, closed_input, closed_input);
        judge_piped(runs, i, judge, closed_input, false);
    }
}

} // namespace

extern const Check closed_input_check = {
    closed_input, "a closed standard input", 5, true, true, plan, judge,
};

} // namespace sign_check::verify
