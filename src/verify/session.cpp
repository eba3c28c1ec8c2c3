#include "session.hpp"

#include "check.hpp"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>

namespace sign_check::verify {

namespace {

#ifdef _WIN32
constexpr bool posix = false;
#else
constexpr bool posix = true;
#endif

bool listed(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Why a run could not be started, from how it failed and what it said.
Problem start_error_problem(StartError error, const std::string& err)
{
    // The first line alone, since the text goes into a one-sentence message; with no newline the
    // whole of err is taken.
    const std::string why = err.substr(0, err.find('\n'));
    // Ours, not the program's: said as such.
    if (error == StartError::sandbox || error == StartError::no_resources) {
        const bool sandbox = error == StartError::sandbox;
        const std::string what =
            sandbox ? "sign-check-verify could not make the sandbox to run it in"
                    : "sign-check-verify had no process or memory left to start it";
        return Problem{sandbox ? "no sandbox" : "no resources",
                       what + " (the checker's trouble, not the program's)" +
                           (why.empty() ? "." : ": " + why)};
    }
    const char* brief = error == StartError::not_found             ? "not found"
                        : error == StartError::not_executable      ? "not executable"
                        : error == StartError::not_a_program       ? "not a program"
                        : error == StartError::interpreter_missing ? "interpreter missing"
                                                                   : "cannot be run";
    return Problem{brief, why.empty() ? "It cannot be started." : why};
}

// Why the program cannot be run, if a run found that it cannot.
std::optional<Problem> start_problem(const std::vector<Outcome>& outcomes)
{
    // The first outcome that shows a problem speaks for the whole program, and the later ones are
    // not looked at.
    for (const Outcome& outcome : outcomes) {
        if (!outcome.failure.empty()) {
            return Problem{"cannot be run",
                           "sign-check-verify could not run it: " + outcome.failure};
        }
        if (outcome.exit.start_error != StartError::none) {
            return start_error_problem(outcome.exit.start_error, outcome.err);
        }
    }
    return std::nullopt;
}

} // namespace

Chosen choose_checks(const Options& options)
{
    Chosen chosen;
    for (const Check* check : registry()) {
        // A check ruled out here, as strict or as needing POSIX, goes in neither list; skipped
        // holds just those that would have run but for options.skip.
        if ((!check->strict || options.strict) && (!check->posix_only || posix)) {
            (listed(options.skip, check->name) ? chosen.skipped : chosen.run)
                .emplace_back(check->name);
        }
    }
    return chosen;
}

std::vector<Run> plan_runs(const Options& options, const std::vector<std::string>& checks)
{
    // Handed to each plan so that it can ask which other checks were chosen. It refers to checks,
    // so it must not outlive this call.
    const Wanted wanted = [&checks](const char* name) { return listed(checks, name); };
    std::vector<Run> runs;
    for (const Check* check : registry()) {
        // A check may have no plan of its own; it is still judged later, from the runs that others
        // planned.
        if (check->plan != nullptr && wanted(check->name)) {
            std::vector<Run> own = check->plan(options, wanted);
            std::move(own.begin(), own.end(), std::back_inserter(runs));
        }
    }
    // Stable, so within each half the runs keep the registry's order and the plan is the same each
    // time.
    std::stable_partition(runs.begin(), runs.end(), [](const Run& planned) {
        return planned.feed == Run::Feed::held_open || planned.feed == Run::Feed::terminal;
    });
    return runs;
}

std::vector<Finding> judge_runs(const Options& options, const std::vector<std::string>& checks,
                                const std::vector<Run>& runs, const std::vector<Outcome>& outcomes,
                                Streams streams)
{
    const Runs seen(options, runs, outcomes, streams);
    Judge judge;
    for (const Check* check : registry()) {
        if (listed(checks, check->name)) {
            check->judge(seen, judge);
        }
    }
    for (const Check* check : registry()) {
        if (check->finish != nullptr && listed(checks, check->name)) {
            check->finish(seen, judge);
        }
    }
    return judge.findings(checks);
}

Report check_program(const std::string& program, const Options& options, Slots& slots,
                     Streams streams)
{
    const auto started = std::chrono::steady_clock::now();
    Report report;
    report.program = program;
    const Launcher launcher(program, options);
    std::optional<Problem> problem = launcher.problem();
    if (!problem) {
        Chosen chosen = choose_checks(options);
        report.checks_run = std::move(chosen.run);
        report.skipped = std::move(chosen.skipped);
        const std::vector<Run> runs = plan_runs(options, report.checks_run);
        const std::vector<Outcome> outcomes =
            make_runs(launcher, runs, options, slots, stuck_limit());
        launcher.done();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            report.check_seconds[runs[i].check] += outcomes[i].seconds;
            report.runs_made += outcomes[i].not_run ? 0U : 1U;
        }
        problem = start_problem(outcomes);
        if (!problem) {
            report.findings = judge_runs(options, report.checks_run, runs, outcomes, streams);
            report.result = report.findings.empty() ? Result::pass : Result::fail;
        }
    }
    if (problem) {
        report.result = Result::error;
        report.checks_run.clear();
        report.skipped.clear();
        report.check_seconds.clear();
        report.findings = {make(run_check, problem->brief, problem->message)};
    }
    report.seconds = seconds_since(started);
    return report;
}

} // namespace sign_check::verify
