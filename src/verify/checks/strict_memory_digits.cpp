// strict-memory-digits: memory stays flat over a number with 100 million
// leading zeros: the digits are read as a stream, not kept.

#include "check.hpp"

namespace sign_check::verify {
namespace {

constexpr const char* memory_digits = "strict-memory-digits";

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    return plan_memory(memory_digits, huge_digits());
}

void judge(const Runs& runs, Judge& judge)
{
    judge_memory(runs, memory_digits, judge);
}

} // namespace

extern const Check memory_digits_check = {
    memory_digits, "memory stays flat on 100 million digits", 5, true, true, plan, judge,
};

} // namespace sign_check::verify
