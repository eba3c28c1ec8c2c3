// strict-memory-blanks: memory stays flat over 100 MiB of white space before
// the number: it is skipped as it comes, not kept.

#include "check.hpp"

namespace sign_check::verify {
namespace {

constexpr const char* memory_blanks = "strict-memory-blanks";

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    return plan_memory(memory_blanks, huge_white_space());
}

void judge(const Runs& runs, Judge& judge)
{
    judge_memory(runs, memory_blanks, judge);
}

} // namespace

extern const Check memory_blanks_check = {
    memory_blanks, "memory stays flat on 100 MiB of white space", 5, true, true, plan, judge,
};

} // namespace sign_check::verify
