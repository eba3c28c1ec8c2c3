// strict-non-digit-end: typed with input held open, a number followed by a
// character that cannot go on it (a letter, a blank, a tab) is answered at
// once, without a newline.

#include "check.hpp"

namespace sign_check::verify {
namespace {

constexpr const char* non_digit_end = "strict-non-digit-end";

std::vector<Run> plan(const Options& options, const Wanted& /*wanted*/)
{
    std::vector<Run> runs;
    for (const Typing& typing : typings()) {
        if (!typing.ends_at_line) {
            runs.push_back(typed(non_digit_end, typing, options));
            runs.back().strict = true;
        }
    }
    return runs;
}

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.of(non_digit_end)) {
        judge_basics(runs, i, judge, non_digit_end, non_digit_end);
        const Outcome& outcome = runs.outcome(i);
        if (waited_out(outcome) && find_verdict(outcome.out).count == 0) {
            judge.add({"non-digit-end:no-answer",
                       make(non_digit_end, "no answer at a non-digit",
                            "It does not answer when a non-digit follows the number without a "
                            "newline; it waits for more.")},
                      runs.run(i), outcome);
        }
    }
}

} // namespace

extern const Check non_digit_end_check = {
    non_digit_end,
    "answers at a non-digit typed after the number, without a newline",
    5,
    true,
    false,
    plan,
    judge,
};

} // namespace sign_check::verify
