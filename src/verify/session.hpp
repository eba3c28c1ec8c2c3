// Checking one program: the runs that the checks wanted plan, made through
// the class's one set of slots, then judged check by check.
#pragma once

#include "model.hpp"
#include "run.hpp"

#include <string>
#include <vector>

namespace sign_check::verify {

// The names of the checks to run, in the order reported, and of those left
// out by --skip.
struct Chosen {
    std::vector<std::string> run;
    std::vector<std::string> skipped;
};
Chosen choose_checks(const Options& options);

// The runs that the chosen checks need: those with input held open first,
// since each may wait out a deadline.
std::vector<Run> plan_runs(const Options& options, const std::vector<std::string>& checks);

// The findings that the runs show, in the order of the registry; outcomes[i]
// is what runs[i] showed.  Only the named checks judge, and only their
// findings are kept.  streams, what its source reads and writes with, says
// which hints fit it.
std::vector<Finding> judge_runs(const Options& options, const std::vector<std::string>& checks,
                                const std::vector<Run>& runs, const std::vector<Outcome>& outcomes,
                                Streams streams = Streams::unknown);

// Runs every check on program and reports what it found; each run takes one
// of slots while it lasts.
Report check_program(const std::string& program, const Options& options, Slots& slots,
                     Streams streams = Streams::unknown);

} // namespace sign_check::verify
