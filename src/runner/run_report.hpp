// What a run tells the runner through its report pipe, which closes on exec
// (or with the run's end, when the run is contained): fixed-size records,
// written by the runner's own child before exec, or, in a contained run, by
// sign-check-contain (contain_main.cpp), which starts the program inside the
// sandbox.  Once the run has ended, the runner reads them all.
#pragma once

#include <cstdint>
#include <string>

namespace sign_check {

struct RunRecord {
    enum Kind : std::int32_t {
        exec_failed = 1, // value: the errno of the exec (or fork) that failed
        started = 2,     // inside the sandbox: it was made, and the program is next
        ended = 3,       // value: its wait status; max_rss_kib; left_running
        file_left = 4,   // value: how many bytes of a name follow the record
    };
    std::int32_t kind = 0;
    std::int32_t value = 0;
    long max_rss_kib = 0; // the same build writes and reads it
    std::int32_t left_running = 0;
    std::int32_t reserved = 0;
};

// "cannot run <exe>: <reason>\n": the C library's text for the errno, except
// for a script whose interpreter is missing.
std::string cannot_run_message(const std::string& exe, int error);

// The interpreter that a script's "#!" line names, if exe is a script whose
// interpreter is not there; else empty.
std::string missing_interpreter(const std::string& exe, int error);

} // namespace sign_check
