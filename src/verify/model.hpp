// What sign-check-verify is told (Options) and what it finds (Finding,
// Report): the data that the checks, the session that runs them and the
// reports share.  Nothing here runs anything.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sign_check::verify {

struct Options {
    bool strict = false;
    std::chrono::milliseconds timeout{2000}; // per run
    std::string line_end = "\n";             // what each "\n" of the texts must come out as
    std::vector<std::string> emulator;       // runs each program through this, if not empty
    std::uint64_t memory_mib = 1024;         // limit on each run's memory; 0: none
    std::vector<std::string> skip;           // checks not to run, by name
    unsigned runs_at_once = 16;              // runs of one program in flight at a time
    bool unconfined = false;                 // runs not contained (--unconfined)
};

// What a program reads and writes with, as its source shows: unknown where
// the checker has no source or it uses neither.  A hint about one kind of
// stream is given only to a program that uses that kind alone.
enum class Streams { unknown, iostreams, stdio, both };

// One distinct fault, with the first run that showed it.
struct Finding {
    std::string check;                   // a check's name, or "run" (see run_check)
    std::string brief;                   // a few words, for the summary line
    std::string message;                 // what is wrong, as a sentence
    std::optional<std::string> input;    // what the run was given, if a run shows it
    std::optional<std::string> expected; // what the program should have written
    std::optional<std::string> actual;   // what it wrote
    std::string ending;                  // how that run ended
    std::string err;                     // what it wrote to standard error (head and tail)
    std::size_t runs = 1;                // how many runs showed it
    std::string hint;                    // what may cause it, if there is a likely cause
    // The groups of the dialogue's points that it costs (Group); empty: all
    // of its check's points.
    std::vector<std::string> groups;
};

// The name under which a program that cannot be run at all is reported:
// before any check, as the one finding of an ERROR.
inline constexpr const char* run_check = "run";
// The names of the one finding of a submission that is not run: one that
// does not compile, and one with nothing in it to check (no source, no
// program), both the learner's and worth no points.
inline constexpr const char* compile_check = "compile";
inline constexpr const char* submission_check = "submission";

enum class Result { pass, fail, does_not_compile, error };

// What a group of a check's inputs is worth, and what the program got of it.
struct PartScore {
    std::string check; // the group's name
    double points = 0;
    double max_points = 0;
};

// What one check is worth in a report, and what the program got of it.
struct CheckScore {
    std::string check;     // a check's name
    double points = 0;     // what the program got: max_points if it passed the check, else 0
    double max_points = 0; // what the check is worth
    // For a check whose points are shared among groups (the dialogue's),
    // each group, in the points table's order; empty for any other check.
    std::vector<PartScore> parts = {};
};

struct Report {
    std::string program; // as given
    Result result = Result::pass;
    double seconds = 0;
    std::vector<Finding> findings;
    std::vector<std::string> checks_run;         // names, for reports that list every check
    std::vector<std::string> skipped;            // names of checks left out by --skip
    std::map<std::string, double> check_seconds; // the wall time of the runs made for each check
    std::size_t runs_made = 0;                   // runs of the program, all checks together
    std::string student; // the learner's name (the submission's, else the program's stem)
    // The name found when another learner's work has it too, else empty:
    // student is then that name for the first of them, "NAME (2)", "NAME (3)"
    // for the next, in the order they were found.
    std::string shared_name;
    double score = 0; // out of max_score; 0 for a submission that does not compile
    double max_score = 100;
    std::vector<CheckScore> scores; // one per check run, in the order of checks_run
    std::string compile_errors;     // does_not_compile: the compiler's first error lines
    std::string compile_warnings;   // what the compiler warned of: a note worth no points
    // With --only-failed, the earlier report this one is taken from as it
    // was, not checked again; empty for a report of this run.
    std::string carried_from;
};

} // namespace sign_check::verify
