#include "child_process.hpp"

#ifdef __linux__
#include "run_user.hpp"
#include "sandbox.hpp"
#endif

#include <string>
#include <utility>

namespace sign_check {

#ifdef __linux__
namespace {

// Where no sandbox can be made: the filter, Landlock if the kernel has it,
// and, as root, a uid of its own.
void filtered(Containment& c, const sandbox::Host& host, const Limits& limits)
{
    c.sandbox = "no sandbox (" + host.bwrap_missing + ")";
    c.seccomp = true;
    c.landlock_abi = host.landlock_abi;
    // No socket can be opened (the filter), so no network of any kind.
    // As a user of its own, a run reaches only what any user may, and
    // signals nothing of ours; and its processes are capped as its
    // user's.
    const bool own_user = run_user::in_use();
    if (host.landlock_abi < 1) {
        c.not_bounded.emplace_back(own_user ? "files any user may read or write"
                                            : "files the user may read or write");
    }
    if (host.landlock_abi < 6 && !own_user) {
        c.not_bounded.emplace_back("signals");
    }
    if (own_user) {
        c.processes = limits.processes;
    } else {
        c.not_bounded.emplace_back("processes");
    }
    // A watch on its own folders counts what it makes, and Landlock
    // keeps it to them.
    if (host.landlock_abi >= 1) {
        c.files = files_a_folder;
        c.folder_bytes = bytes_a_folder(limits);
        c.folder_watched = true;
    } else {
        c.not_bounded.emplace_back("the files a run makes outside its folders");
    }
    c.not_bounded.emplace_back("total memory across runs (no memory controller)");
}

} // namespace
#endif

Containment containment_in_force(const Limits& limits)
{
    Containment c;
    c.memory = limits.memory;
    const bool contained = limits.confinement == Confinement::contained;
#ifndef _WIN32
    c.address_space = limits.memory > 0 && limits.emulator.empty(); // RLIMIT_AS too
#endif
#ifdef __linux__
    // Unconfined, nothing is probed: the probe starts bwrap.
    static const sandbox::Host none;
    const sandbox::Host& host = contained ? sandbox::host() : none;
    if (contained && run_user::in_use()) {
        c.user = run_user::description(!host.bwrap.empty());
    }
    if (contained && !run_user::unavailable().empty()) {
        c.refused = "we are root, and " + run_user::unavailable();
    } else if (contained && !host.bwrap.empty()) {
        c.sandbox = host.bwrap_version.empty() ? "bubblewrap" : host.bwrap_version;
        c.namespaces = {"user", "pid", "mount", "IPC"};
        c.program_namespaces = {"network", "UTS"};
        c.seccomp = !host.filter.empty();
        c.processes = limits.processes;
        c.files = files_a_folder;
        c.folder_bytes = bytes_a_folder(limits);
        c.not_bounded.emplace_back("total memory across runs (no memory controller)");
    } else if (contained && host.seccomp) {
        filtered(c, host, limits);
    } else if (contained) {
        c.refused = "no sandbox can be made here: " + host.bwrap_missing +
                    ", and the kernel takes no seccomp filter";
    } else {
        c.sandbox = "none (unconfined)";
        c.not_bounded = {"files the user may read or write", "network", "signals", "processes",
                         "total memory across runs (no memory controller)"};
    }
#else
    static_cast<void>(contained);
    c.sandbox = "none on this system (only the limits)";
    c.not_bounded = {"files the user may read or write", "network", "total memory across runs"};
#endif
    return c;
}

std::string Containment::text() const
{
    if (!refused.empty()) {
        return "refused: " + refused;
    }
    std::string line = sandbox;
    for (const auto& [names, heading] : {std::pair{&namespaces, "; own namespaces:"},
                                         std::pair{&program_namespaces, "; the program's:"}}) {
        if (!names->empty()) {
            line += heading;
            for (const std::string& name : *names) {
                line += " " + name;
            }
        }
    }
    if (!user.empty()) {
        line += "; " + user;
    }
    line += seccomp ? "; seccomp filter" : "; no seccomp filter";
    if (landlock_abi > 0) {
        line += "; Landlock ABI " + std::to_string(landlock_abi);
    }
    if (processes > 0) {
        line += "; at most " + std::to_string(processes) + " processes a run";
    }
    if (files > 0) {
        const std::string caps =
            std::to_string(files) + " files and " + std::to_string(folder_bytes >> 20U) + " MiB";
        line += folder_watched ? "; a run stopped once a folder it writes holds over " + caps
                               : "; at most " + caps + " in each folder a run writes";
    }
    if (memory > 0) {
        line += "; " + std::to_string(memory >> 20U) + " MiB a process" +
                (address_space ? " (data and address space)" : " (data)");
    }
    if (!not_bounded.empty()) {
        line += "; not bounded:";
        const char* between = " ";
        for (const std::string& what : not_bounded) {
            line += between + what;
            between = " / ";
        }
    }
    return line;
}

} // namespace sign_check
