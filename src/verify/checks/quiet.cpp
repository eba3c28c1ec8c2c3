// quiet: nothing on standard error, no file left in the working directory,
// no process left running, in any run (--strict's checks judge their own).

#include "check.hpp"

namespace sign_check::verify {
namespace {

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.all()) {
        if (!runs.run(i).strict) {
            judge_basics(runs, i, judge, nullptr, name::quiet);
        }
    }
}

} // namespace

extern const Check quiet_check = {
    name::quiet, "nothing on standard error, no file left, no process left",
    5,           false,
    false,       nullptr,
    judge,
};

} // namespace sign_check::verify
