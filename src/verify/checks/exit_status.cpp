// exit-status: every run ends with exit status 0, whatever its input; a
// crash is a fault of this check.  The runs of --strict's checks are
// theirs to judge.

#include "check.hpp"

namespace sign_check::verify {
namespace {

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.all()) {
        if (!runs.run(i).strict) {
            judge_basics(runs, i, judge, name::exit_status, nullptr);
        }
    }
}

} // namespace

extern const Check exit_status_check = {
    name::exit_status, "exit status 0 on every input", 5, false, false, nullptr, judge,
};

} // namespace sign_check::verify
