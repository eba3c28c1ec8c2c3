// The judging of a program's runs, apart from making them: what the runs
// showed (Outcome) for what they were (Probe) gives the findings, so that
// the judges are tested on made-up runs, without starting a process.
#pragma once

#include "engine.hpp"
#include "probe.hpp"

#include <vector>

namespace sign_check::verify {

// The findings that the runs show, in the order of checks(); outcomes[i] is
// what probes[i] showed.
std::vector<Finding> judge_runs(const Options& options, const std::vector<Probe>& probes,
                                const std::vector<Outcome>& outcomes);

} // namespace sign_check::verify
