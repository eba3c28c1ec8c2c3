// The checks that sign-check-verify runs on a program, and what it finds.
// Each program is run many times, a few runs at once, every run bounded in
// time and output by the process runner; what the runs show is then judged
// check by check, and each distinct fault is reported once.
#pragma once

#include "child_process.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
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
    unsigned runs_at_once = 8;               // runs of one program in flight at a time
    bool unconfined = false;                 // runs not contained (--unconfined)
};

// The limits each run of a program gets.
sign_check::Limits run_limits(const Options& options);

// The checks' names, as reports and --skip give them.
namespace check {
inline constexpr const char* dialogue = "dialogue";
inline constexpr const char* no_number = "no-number";
inline constexpr const char* exit_status = "exit-status";
inline constexpr const char* bounded = "bounded";
inline constexpr const char* quiet = "quiet";
inline constexpr const char* no_pause = "no-pause";
inline constexpr const char* prompt_first = "prompt-first";
inline constexpr const char* interactive = "interactive";
inline constexpr const char* terminal = "terminal";
inline constexpr const char* leaves_rest = "strict-leaves-rest";
inline constexpr const char* memory_digits = "strict-memory-digits";
inline constexpr const char* memory_blanks = "strict-memory-blanks";
inline constexpr const char* unwritable = "strict-unwritable-output";
inline constexpr const char* closed_input = "strict-closed-input";
inline constexpr const char* non_digit_end = "strict-non-digit-end";
} // namespace check

// The checks, by name, in the order they are reported.
struct CheckInfo {
    const char* name;
    const char* description;
    bool strict;
    bool posix_only; // needs a terminal, a shared file or special files
};
const std::vector<CheckInfo>& checks();

// One distinct fault, with the first run that showed it.
struct Finding {
    std::string check;                   // a name from checks()
    std::string brief;                   // a few words, for the summary line
    std::string message;                 // what is wrong, as a sentence
    std::optional<std::string> input;    // what the run was given, if a run shows it
    std::optional<std::string> expected; // what the program should have written
    std::optional<std::string> actual;   // what it wrote
    std::string ending;                  // how that run ended
    std::string err;                     // what it wrote to standard error (cut)
    std::size_t runs = 1;                // how many runs showed it
};

enum class Result { pass, fail, error };

struct Report {
    std::string program; // as given
    Result result = Result::pass;
    double seconds = 0;
    std::vector<Finding> findings;
    std::vector<std::string> checks_run; // names, for reports that list every check
    std::vector<std::string> skipped;    // names of checks not run, and why (by --skip)
};

// Runs every check on program and reports what it found.
Report check_program(const std::string& program, const Options& options);

// The checks' names, for --skip to be checked against.
bool is_check(const std::string& name);

} // namespace sign_check::verify
