// How a run is contained on Linux: what this machine offers (probed once),
// the seccomp filter, and bubblewrap's command line for one run.  The POSIX
// runner (child_process_posix.cpp) uses it; elsewhere none of it is built.
#pragma once

#include "child_process.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sign_check::run_user {
class Lease;
}

namespace sign_check::sandbox {

// What this machine offers for containing a run.
struct Host {
    std::string bwrap;         // bubblewrap's path, if it can make a sandbox here
    std::string bwrap_version; // "bubblewrap 0.12.0"
    std::string bwrap_missing; // why not, if it cannot
    std::string helper;        // sign-check-contain's path
    bool tmpfs_size = false;   // bwrap takes --size
    // The seccomp filter as a classic BPF program, and whether this kernel
    // takes one (PR_SET_NO_NEW_PRIVS and SECCOMP_MODE_FILTER).
    std::vector<unsigned char> filter;
    // Where programs of another architecture run natively too (32-bit x86
    // on x86-64), the same filter for a program of our own only, which
    // ends it if it makes a call of the other's: half the size, and half
    // the time each run takes to load it.  Empty elsewhere.
    std::vector<unsigned char> own_filter;
    bool seccomp = false;
    int landlock_abi = 0; // 0: none
};

// Probed on first use, then kept.
const Host& host();

// The filters as the probe makes them: libseccomp's, for programs of every
// architecture that runs here natively or of ours only; and the one for
// ours that the probe takes, laid out by hand as a search on the call
// number where that can be had (x86-64), which denies the same.
std::vector<unsigned char> library_filter(bool every_architecture);
std::vector<unsigned char> own_filter();

// The system calls the filter denies, by name, for the description.
const std::vector<const char*>& denied_calls();

// The filter for runs of exe: the own one for a program of our own
// architecture, where there is one.
const std::vector<unsigned char>& filter_for(const Host& host, const std::string& exe);

// bubblewrap's arguments, its own path first, for the sandbox that serves
// the runs of one program, started by exe (the program itself, or the
// emulator that runs program).  They are the same for all its runs, and so
// name the sandbox too.
std::vector<std::string> sandbox_command(const Host& host, const Limits& limits,
                                         const std::string& exe, const std::string& program);

// The descriptors the sandbox gets its control socket and the filter on.
inline constexpr int control_descriptor = 3;
inline constexpr int filter_descriptor = 4;

class Resident;

// The sandbox that the command makes for the runs of exe, started on first
// use with exe's filter (filter_for()); else why it cannot be had.
struct Opened {
    std::shared_ptr<Resident> sandbox;
    std::string error;
};
Opened resident(const Host& host, const std::vector<std::string>& command, const std::string& exe);

// The runs of program are over: its sandboxes end now, not when they are
// needed for others' or at exit.
void done_with(const std::string& program);

// A sandbox that serves runs (sign-check-contain --serve): kept while runs
// use it, and a while after, for the next runs of the same program.
class Resident {
  public:
    Resident() = default;
    Resident(const Resident&) = delete;
    Resident& operator=(const Resident&) = delete;
    Resident(Resident&&) = delete;
    Resident& operator=(Resident&&) = delete;
    // Closes its control socket, which ends it, and waits for bwrap.
    ~Resident();

    // Where a run is asked for (RunRequest, run_report.hpp).
    [[nodiscard]] int control() const { return control_; }
    // The user it runs as, where we are root; else null.
    [[nodiscard]] const run_user::Lease* user() const { return user_.get(); }

  private:
    // Closes its control socket (and bwrap's standard error): the sandbox
    // ends, not waited for.
    void let_go();
    friend struct Residents;
    friend Opened resident(const Host& host, const std::vector<std::string>& command,
                           const std::string& exe);
    std::mutex starting_;
    bool started_ = false;
    std::string error_; // why it could not be started
    pid_t bwrap_ = -1;
    int control_ = -1;
    int errors_ = -1; // bwrap's standard error, read only while it starts
    unsigned long used_ = 0;
    // Last: freed once bwrap has ended, with whatever is left of the user's.
    std::shared_ptr<run_user::Lease> user_;
};

// Where no sandbox can be made: a Landlock ruleset (a descriptor, ours to
// close; -1 where the kernel has no Landlock) that lets a run read of the
// system what a sandbox would show it (Limits::toolchain), read and run the
// program (read: what runs it, then the program), write only in directory
// and limits.writable, make no TCP connection, and signal or reach by
// abstract socket nothing outside itself, as far as the kernel's Landlock
// ABI goes.
int landlock_ruleset(const Host& host, const Limits& limits, const std::vector<std::string>& read,
                     const std::string& directory);

// Whether path is in one of the folders that a sandbox makes fresh for each
// run (a tmpfs of the run's own there).
bool in_fresh_folder(const std::string& path);

// How many processes first and what it started are (Linux: /proc; with
// the runner's other reading of it, in waiting_linux.cpp).
int processes_under(pid_t first);

} // namespace sign_check::sandbox
