// How a run is contained on Linux: what this machine offers (probed once),
// the seccomp filter, and bubblewrap's command line for one run.  The POSIX
// runner (child_process_posix.cpp) uses it; elsewhere none of it is built.
#pragma once

#include "child_process.hpp"

#include <string>
#include <vector>

namespace sign_check::sandbox {

// What this machine offers for containing a run.
struct Host {
    std::string bwrap;           // bubblewrap's path, if it can make a sandbox here
    std::string bwrap_version;   // "bubblewrap 0.12.0"
    std::string bwrap_missing;   // why not, if it cannot
    std::string helper;          // sign-check-contain's path
    bool disable_userns = false; // bwrap takes --disable-userns
    bool tmpfs_size = false;     // bwrap takes --size
    // The seccomp filter as a classic BPF program, and whether this kernel
    // takes one (PR_SET_NO_NEW_PRIVS and SECCOMP_MODE_FILTER).
    std::vector<unsigned char> filter;
    bool seccomp = false;
    int landlock_abi = 0; // 0: none
};

// Probed on first use, then kept.
const Host& host();

// The system calls the filter denies, by name, for the description.
const std::vector<const char*>& denied_calls();

// bubblewrap's arguments, its own path first, for a run of exe with the
// given arguments and environment in directory; the report pipe and the
// filter are descriptors report_fd and filter_fd in the child.
std::vector<std::string> bwrap_command(const Host& host, const Limits& limits,
                                       const std::vector<std::string>& program_argv,
                                       const std::string& exe, const std::string& directory,
                                       const std::vector<std::string>& env, int report_fd,
                                       int filter_fd);

// The descriptors bubblewrap gets the report pipe and the filter on.
inline constexpr int report_descriptor = 3;
inline constexpr int filter_descriptor = 4;

// Where no sandbox can be made: a Landlock ruleset (a descriptor, ours to
// close; -1 where the kernel has no Landlock) that lets a run read the system
// but not the home folders, /tmp and the like, read and run the program
// (exe and the rest of read), write only in directory and limits.writable,
// make no TCP connection, and signal or reach by abstract socket nothing
// outside itself, as far as the kernel's Landlock ABI goes.
int landlock_ruleset(const Host& host, const Limits& limits, const std::vector<std::string>& read,
                     const std::string& directory);

// How many processes are in process group pgid (Linux: /proc).
int processes_in_group(int pgid);

} // namespace sign_check::sandbox
