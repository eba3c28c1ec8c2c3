// Where the system does not say whether a process is blocked reading its
// input, the caller times a quiet period instead.

#include "child_process.hpp"

namespace sign_check {

std::optional<bool> Child::waiting_for_input() const
{
    return std::nullopt;
}

} // namespace sign_check
