// What Linux says in /proc of a run's processes.  Each process and thread
// shows the system call it is blocked in (/proc/PID/task/TID/syscall, the
// call's number and then its arguments) and the processes it started
// (/proc/PID/task/TID/children).  A sandbox or an emulator between us and
// the program is one more process of the run; a thread that has just been
// woken reads "running".  The run waits for input when one of its threads
// is blocked reading it and none is running.
//
// Each thread's stat says whether it is runnable (state R) and the CPU time
// it has used (in clock ticks), and a thread's priority is its own
// (setpriority() with its id).
//
// Read with plain system calls: the runner asks every few milliseconds
// while a run is quiet, for every run.

#include "child_process.hpp"
#include "child_process_platform.hpp"
#include "run_user.hpp"
#include "sandbox.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sign_check {
namespace {

// Enough for a program, its sandbox and an emulator's threads; a run that
// starts more is not one whose quiet we time.
constexpr std::size_t most_processes = 64;

// A small /proc file whole; empty if it cannot be read.
std::string read_file(const std::string& path)
{
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    std::array<char, 4096> chunk{};
    for (ssize_t n = 0; (n = read(fd, chunk.data(), chunk.size())) > 0;) {
        text.append(chunk.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

// Each thread of first and of every process it started, and theirs, by
// its folder ("/proc/PID/task/TID/"), at most `most` processes: how many
// processes were looked at.
std::size_t walk(pid_t first, std::size_t most,
                 const std::function<void(const std::string&)>& visit)
{
    std::vector<std::string> pending{std::to_string(first)};
    std::size_t seen = 0;
    while (!pending.empty() && seen < most) {
        const std::string tasks = "/proc/" + pending.back() + "/task/";
        pending.pop_back();
        ++seen;
        DIR* dir = opendir(tasks.c_str());
        if (dir == nullptr) {
            continue; // gone already
        }
        // readdir_r is deprecated: readdir is safe on a stream of one's own.
        // cppcheck-suppress readdirCalled
        // NOLINTNEXTLINE(concurrency-mt-unsafe): a stream of our own
        while (const dirent* entry = readdir(dir)) {
            const std::string name(static_cast<const char*>(entry->d_name));
            if (name == "." || name == "..") {
                continue;
            }
            const std::string task = tasks + name + "/";
            visit(task);
            const std::string children = read_file(task + "children");
            for (std::size_t at = children.find_first_not_of(" \n"); at != std::string::npos;
                 at = children.find_first_not_of(" \n", at)) {
                const std::size_t end = children.find_first_of(" \n", at);
                pending.push_back(children.substr(at, end - at));
                at = end;
            }
        }
        closedir(dir);
    }
    return seen;
}

// What a thread's syscall file says: the call's number (-1: blocked
// outside a system call) and its first three arguments; nothing where it
// is not the format we know.
struct Blocked {
    long call;
    std::array<unsigned long, 3> arguments;
};
std::optional<Blocked> blocked_call(const std::string& text)
{
    const char* const start = text.c_str();
    char* at = nullptr;
    Blocked blocked{std::strtol(start, &at, 10), {}};
    if (at == start) {
        return std::nullopt;
    }
    if (blocked.call == -1) {
        return blocked;
    }
    for (unsigned long& argument : blocked.arguments) {
        char* after = nullptr;
        argument = std::strtoul(at, &after, 16);
        if (after == at) {
            return std::nullopt;
        }
        at = after;
    }
    return blocked;
}

// The number that /proc shows for a read() of ours, found once by making
// one on a pipe of our own and looking: SYS_read, but where an emulator
// (qemu-user) runs us, it makes our calls as the host's own, and /proc
// shows the host's numbers, for the programs it runs too.  -1 if not seen.
long read_number()
{
    static const long number = [] {
        std::array<int, 2> ends{};
        if (pipe2(ends.data(), O_CLOEXEC) != 0) {
            return -1L;
        }
        std::atomic<long> thread{0};
        std::thread reader([&ends, &thread] {
            thread = syscall(SYS_gettid);
            char byte = 0;
            static_cast<void>(read(ends[0], &byte, 1));
        });
        while (thread == 0) {
            std::this_thread::yield();
        }
        const std::string path =
            "/proc/" + std::to_string(getpid()) + "/task/" + std::to_string(thread) + "/syscall";
        long seen = -1;
        constexpr int looks = 1000; // a millisecond apart
        for (int look = 0; look < looks && seen < 0; ++look) {
            const std::string text = read_file(path);
            if (text.empty()) {
                break; // not ours to read (a process made undumpable, as by a change of uid)
            }
            const std::optional<Blocked> blocked = blocked_call(text);
            // read(ends[0], &byte, 1), and not a call it makes on the way.
            if (blocked && blocked->call >= 0 &&
                blocked->arguments[0] == static_cast<unsigned long>(ends[0]) &&
                blocked->arguments[2] == 1) {
                seen = blocked->call;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        static_cast<void>(write(ends[1], "x", 1));
        reader.join();
        close(ends[0]);
        close(ends[1]);
        return seen;
    }();
    return number;
}

enum class Call { unknown, reading_input, running, other };

// What one thread is blocked in.
Call blocked_in(const std::string& task)
{
    const std::string text = read_file(task + "syscall");
    if (text.compare(0, 7, "running") == 0) {
        return Call::running;
    }
    const std::optional<Blocked> blocked = blocked_call(text);
    if (!blocked) {
        return Call::unknown; // not the format we know
    }
    if (blocked->call == -1) {
        return Call::other; // blocked outside a system call
    }
    const long call = blocked->call;
    const unsigned long fd = blocked->arguments[0];
    // readv's number is known only where ours are the ones shown.
    const long read = read_number() < 0 ? SYS_read : read_number();
    const bool reads = call == read || (read == SYS_read && call == SYS_readv);
    return reads && fd == 0 ? Call::reading_input : Call::other;
}

} // namespace

std::optional<bool> Child::waiting_for_input() const
{
    const pid_t first = process_ ? process_->process_id() : -1;
    if (first <= 0) {
        return std::nullopt;
    }
    const run_user::ReadingAs as(process_->user_id());
    bool known = false;
    bool reading = false;
    bool busy = false;
    walk(first, most_processes, [&](const std::string& task) {
        const Call call = blocked_in(task);
        reading = reading || call == Call::reading_input;
        busy = busy || call == Call::running;
        known = known || call != Call::unknown;
    });
    if (!known) {
        return std::nullopt;
    }
    return reading && !busy;
}

namespace {

// What a process's or thread's stat says: its CPU time in clock ticks and
// whether it is runnable; nothing where it cannot be read.
struct Stat {
    std::uint64_t ticks;
    bool runnable;
};
std::optional<Stat> stat_of(const std::string& path)
{
    // "PID (NAME) STATE PPID ...": the name may hold anything, ")" too;
    // utime and stime are the 12th and 13th fields after it.
    const std::string text = read_file(path);
    const std::size_t name_end = text.rfind(')');
    if (name_end == std::string::npos || name_end + 2 >= text.size()) {
        return std::nullopt;
    }
    const bool running = text[name_end + 2] == 'R';
    std::size_t at = name_end + 1; // the space before STATE
    for (int field = 0; field < 11 && at != std::string::npos; ++field) {
        at = text.find(' ', at + 1);
    }
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char* const start = &text[at];
    char* end = nullptr;
    const unsigned long long user = std::strtoull(start, &end, 10);
    const unsigned long long system = std::strtoull(end, &end, 10);
    if (end == start) {
        return std::nullopt;
    }
    return Stat{user + system, running};
}

Clock::duration from_ticks(std::uint64_t ticks, long ticks_per_second)
{
    return std::chrono::microseconds(ticks * 1'000'000U /
                                     static_cast<std::uint64_t>(ticks_per_second));
}

} // namespace

std::optional<Child::Activity> Child::activity() const
{
    const pid_t first = process_ ? process_->process_id() : -1;
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (first <= 0 || ticks_per_second <= 0) {
        return std::nullopt;
    }
    bool known = false;
    bool runnable = false;
    std::uint64_t ticks = 0;
    walk(first, most_processes, [&](const std::string& task) {
        const std::optional<Stat> seen = stat_of(task + "stat");
        if (!seen) {
            return;
        }
        const Stat& stat = *seen;
        ticks += stat.ticks;
        runnable = runnable || stat.runnable;
        known = true;
    });
    if (!known) {
        return std::nullopt;
    }
    return Activity{from_ticks(ticks, ticks_per_second), runnable};
}

std::optional<Clock::duration> Child::first_process_cpu() const
{
    const pid_t first = process_ ? process_->process_id() : -1;
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    if (first <= 0 || ticks_per_second <= 0) {
        return std::nullopt;
    }
    // The process's stat: its threads' time, not its children's.
    const std::optional<Stat> seen = stat_of("/proc/" + std::to_string(first) + "/stat");
    if (!seen) {
        return std::nullopt;
    }
    return from_ticks(seen->ticks, ticks_per_second);
}

bool Child::lower_priority() const
{
    const pid_t first = process_ ? process_->process_id() : -1;
    if (first <= 0) {
        return true;
    }
    constexpr int lowest = 19;
    const run_user::ActingAs as(process_->user_id());
    bool lowered = true;
    walk(first, most_processes, [&lowered](const std::string& task) {
        // "/proc/PID/task/TID/"
        const std::size_t end = task.size() - 1;
        const std::size_t start = task.rfind('/', end - 1) + 1;
        const auto thread = static_cast<id_t>(std::strtoul(&task[start], nullptr, 10));
        setpriority(PRIO_PROCESS, thread, lowest);
        // And to the idle class, which runs only where nothing else would:
        // at the lowest nice value alone, a lowered run still took some
        // half a core from as many busy processes as cores, and the core it
        // ran on looked taken to the scheduler as it placed new ones, so
        // that they queued on the others.  Once ended, such a run waits for
        // a core to die on: on a machine whose every core is busy, some
        // tenths of a second, which its runner waits out.
        const sched_param none{};
        sched_setscheduler(static_cast<pid_t>(thread), SCHED_IDLE, &none);
        // Where the scheduler shares the CPU out between sessions first
        // (autogroup), a nice value counts only within its own session:
        // the run's sessions are lowered too, once for each process (at its
        // first thread), never ours (a sandbox's first process is in it).
        const std::string process = task.substr(0, task.find("/task/"));
        const auto pid = static_cast<pid_t>(std::strtol(&process[6], nullptr, 10)); // "/proc/"
        if (static_cast<id_t>(pid) != thread || getsid(pid) == getsid(0)) {
            return;
        }
        const int fd = open((process + "/autogroup").c_str(), O_WRONLY | O_CLOEXEC);
        if (fd >= 0) {
            lowered = lowered && (write(fd, "19", 2) == 2 || errno != EAGAIN);
            close(fd);
        }
    });
    return lowered;
}

int sandbox::processes_under(pid_t first)
{
    return static_cast<int>(walk(first, 4096, [](const std::string&) {}));
}

} // namespace sign_check
