// Where the system does not say whether a process is blocked reading its
// input, the caller times a quiet period instead; nor how much CPU time a
// run's processes have used, so none of them is lowered or seen asleep.

#include "child_process.hpp"

namespace sign_check {

std::optional<bool> Child::waiting_for_input() const
{
    return std::nullopt;
}

std::optional<Child::Activity> Child::activity() const
{
    return std::nullopt;
}

std::optional<Clock::duration> Child::first_process_cpu() const
{
    return std::nullopt;
}

bool Child::lower_priority() const
{
    return true;
}

} // namespace sign_check
