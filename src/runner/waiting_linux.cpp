// Whether a child is blocked reading its standard input, as Linux says in
// /proc: each process and thread of the run shows the system call it is
// blocked in (/proc/PID/task/TID/syscall, the call's number and then its
// arguments), and the processes it started (/proc/PID/task/TID/children).
// A sandbox or an emulator between us and the program is one more process
// of the run; a thread that has just been woken reads "running".  The run
// waits for input when one of its threads is blocked reading it and none
// is running.

#include "child_process.hpp"
#include "child_process_platform.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/syscall.h>
#include <system_error>
#include <vector>

namespace sign_check {
namespace {

// Enough for a program, its sandbox and an emulator's threads; a run that
// starts more is not one whose quiet we time.
constexpr std::size_t most_processes = 64;

enum class Call { unknown, reading_input, running, other };

// What one thread is blocked in.
Call blocked_in(const std::filesystem::path& task)
{
    std::ifstream file(task / "syscall");
    std::string number;
    std::string fd;
    if (!(file >> number)) {
        return Call::unknown;
    }
    if (number == "running") {
        return Call::running;
    }
    if (number == "-1") {
        return Call::other; // blocked outside a system call
    }
    file >> fd;
    try {
        const long call = std::stol(number);
        const bool reads = call == SYS_read || call == SYS_readv;
        return reads && std::stoul(fd, nullptr, 16) == 0 ? Call::reading_input : Call::other;
    } catch (const std::exception&) { // not the format we know
        return Call::unknown;
    }
}

} // namespace

std::optional<bool> Child::waiting_for_input() const
{
    const pid_t first = process_ ? process_->process_id() : -1;
    if (first <= 0) {
        return std::nullopt;
    }
    std::vector<std::string> pending{std::to_string(first)};
    std::size_t seen = 0;
    bool known = false;
    bool reading = false;
    bool busy = false;
    while (!pending.empty() && seen < most_processes) {
        const std::filesystem::path tasks = "/proc/" + pending.back() + "/task";
        pending.pop_back();
        ++seen;
        std::error_code error;
        for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end;
             it.increment(error)) {
            const Call call = blocked_in(it->path());
            reading = reading || call == Call::reading_input;
            busy = busy || call == Call::running;
            known = known || call != Call::unknown;
            std::ifstream children(it->path() / "children");
            for (std::string pid; children >> pid;) {
                pending.push_back(pid);
            }
        }
    }
    if (!known) {
        return std::nullopt;
    }
    return reading && !busy;
}

} // namespace sign_check
