// Child processes on POSIX systems (Linux, macOS): vfork() and execve(),
// pipes made non-blocking on our side and watched with poll(),
// pseudo-terminals.  The child leads a session of its own, so that killing
// its process group ends all it started; it gets rlimits, a working
// directory and an environment of ours.  How the start went comes back
// through a close-on-exec pipe (run_report.hpp).  On Linux it is contained:
// a sandbox that bubblewrap makes for the program's runs (sandbox_linux.cpp)
// is asked to start it, and says through the run's own socket how it went
// and how the program ended; or, where no sandbox can be made, it runs
// under a seccomp filter.

#include "child_process_platform.hpp"
#ifdef __linux__
#include "file_watch.hpp"
#endif
#include "run_report.hpp"
#ifdef __linux__
#include "run_user.hpp"
#include "sandbox.hpp"
#include "stop.hpp"
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace sign_check {
namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

int check(int rc, const char* what)
{
    if (rc < 0) {
        fail(what);
    }
    return rc;
}

void close_fd(int& fd)
{
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

using Fd = Owned<int, -1, close_fd>;

void set_nonblocking(int fd)
{
    const int flags = check(fcntl(fd, F_GETFL), "fcntl");
    check(fcntl(fd, F_SETFL, flags | O_NONBLOCK), "fcntl");
}

// Held while a pipe or a terminal is made and marked close-on-exec, and
// while a child is forked.  macOS cannot make them close-on-exec from the
// start, and sign-check-verify starts children from several threads: a fork
// between the two steps would hand that child the other run's descriptor,
// and the other run's output would not end until it did.  Elsewhere it
// costs next to nothing, so it is taken everywhere.
std::mutex& descriptor_mutex()
{
    static std::mutex mutex;
    return mutex;
}

#ifdef __APPLE__
// For what macOS cannot make close-on-exec from the start; the caller holds
// descriptor_mutex().
void set_close_on_exec(int fd)
{
    const int flags = check(fcntl(fd, F_GETFD), "fcntl");
    check(fcntl(fd, F_SETFD, flags | FD_CLOEXEC), "fcntl");
}
#endif

// Returns {read end, write end}.
std::array<int, 2> make_pipe()
{
    const std::lock_guard<std::mutex> lock(descriptor_mutex());
    std::array<int, 2> ends{};
#ifdef __APPLE__
    check(::pipe(ends.data()), "pipe"); // macOS has no pipe2()
    for (const int fd : ends) {
        set_close_on_exec(fd);
    }
#else
    check(pipe2(ends.data(), O_CLOEXEC), "pipe2");
#endif
    return ends;
}

int open_for(const Stdio& stdio, bool writing)
{
    const int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    return check(open(stdio.path.c_str(), flags | O_CLOEXEC, 0600), stdio.path.c_str());
}

// Sets up one of the child's standard streams, and returns the descriptor
// that the child gets there (-1: none).  Of a pipe, the other end goes to ours;
// what the child gets that is ours to close, to owned.
int connect_stream(const Stdio& stdio, bool child_writes, Fd& owned, int& ours)
{
    switch (stdio.kind) {
    case Stdio::Kind::pipe: {
        const auto ends = make_pipe();
        owned.reset(child_writes ? ends[1] : ends[0]);
        ours = child_writes ? ends[0] : ends[1];
        break;
    }
    case Stdio::Kind::path:
        owned.reset(open_for(stdio, child_writes));
        break;
    case Stdio::Kind::shared:
        return stdio.fd;
    case Stdio::Kind::closed:
        break;
    }
    return owned.get();
}

// The test process may itself have been started with a standard stream
// closed; a pipe or file opened then could land on descriptor 0, 1 or 2 and be
// clobbered when the child's streams are set up.  Keep those three taken.
void hold_standard_descriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) < 0) {
            check(open("/dev/null", O_RDWR), "/dev/null");
        }
    }
}

// Opens the master side of a new pseudo-terminal.
int open_terminal()
{
    hold_standard_descriptors();
    const std::lock_guard<std::mutex> lock(descriptor_mutex());
#ifdef __APPLE__
    // posix_openpt() there takes only O_RDWR and O_NOCTTY.
    const int master = check(posix_openpt(O_RDWR | O_NOCTTY), "posix_openpt");
    set_close_on_exec(master);
#else
    const int master = check(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
#endif
    check(grantpt(master), "grantpt");
    check(unlockpt(master), "unlockpt");
    return master;
}

// Appends what is waiting on fd to buf, until buf holds more than limit
// bytes; closes fd at end of output.
void drain(int& fd, std::string& buf, std::size_t limit)
{
    // One a thread, zeroed once: zeroing 64 KiB at every look cost more than
    // the read.
    thread_local std::array<char, 65536> chunk{};
    while (fd >= 0 && buf.size() <= limit) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            buf.append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EIO) { // EIO: a terminal whose other side has gone
            close_fd(fd);
        } else if (errno == EAGAIN || errno == EINTR) {
            return;
        } else {
            fail("read");
        }
    }
}

// Where a program of this name is: itself if it names a directory, else the
// first executable file of that name in our PATH, else the name as it is
// (which then fails to run, and says so).
std::string find_program(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* const path = std::getenv("PATH"); // NOLINT(concurrency-mt-unsafe): read only
    std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
    while (true) {
        const std::size_t end = std::min(dirs.find(':'), dirs.size());
        const std::string dir(dirs.substr(0, end));
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat info {};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == dirs.size()) {
            return name;
        }
        dirs.remove_prefix(end + 1);
    }
}

// Pointers to the strings, ended by a null pointer, as execve() takes them.
std::vector<char*> pointers_to(std::vector<std::string>& strings)
{
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(),
                   [](std::string& s) { return s.data(); });
    return pointers;
}

// Our own hard limit on resource, read once: nothing in this process
// changes its own (a run's are set in the child), and runs are many.
rlim_t our_hard_limit(int resource)
{
    static const std::array<rlim_t, RLIM_NLIMITS> ours = [] {
        std::array<rlim_t, RLIM_NLIMITS> limits{};
        for (std::size_t r = 0; r < limits.size(); ++r) {
            rlimit limit{};
            limits.at(r) =
                getrlimit(static_cast<int>(r), &limit) == 0 ? limit.rlim_max : RLIM_INFINITY;
        }
        return limits;
    }();
    return ours.at(static_cast<std::size_t>(resource));
}

// A limit no higher than what we may set: an rlimit can only be lowered.
rlimit capped(int resource, rlim_t soft, rlim_t hard)
{
    const rlim_t ours = our_hard_limit(resource);
    if (ours != RLIM_INFINITY) {
        hard = std::min(hard, ours);
        soft = std::min(soft, hard);
    }
    return {soft, hard};
}

using StartMessages = std::vector<std::pair<int, std::string>>;

// Whether the file starts with "#!".
bool is_script(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::array<char, 2> head{};
    const bool script =
        fd >= 0 && read(fd, head.data(), head.size()) == 2 && head[0] == '#' && head[1] == '!';
    if (fd >= 0) {
        ::close(fd);
    }
    return script;
}

// What a start of exe that fails says, for each error that execve() can
// give.  Only a script's (its interpreter, for ENOENT) depends on more than
// the program's name: another program's are kept, a few, for its next runs,
// while its file is the same.
std::shared_ptr<const StartMessages> start_messages(const std::string& exe)
{
    const auto make = [&exe] {
        constexpr std::array<int, 17> errors{
            ENOENT,  ENOTDIR, EACCES, EPERM, ENOEXEC, ELOOP,  ENAMETOOLONG, E2BIG, ENOMEM,
            ETXTBSY, EISDIR,  EINVAL, EIO,   ELIBBAD, EMFILE, ENFILE,       EAGAIN};
        auto made = std::make_shared<StartMessages>(errors.size());
        std::transform(errors.begin(), errors.end(), made->begin(), [&exe](int error) {
            return std::pair{error, cannot_run_message(exe, error)};
        });
        made->emplace_back(0, cannot_run_message(exe, 0));
        return made;
    };
    struct stat info {};
    if (stat(exe.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return make();
    }
    struct Known {
        std::string exe;
        dev_t device;
        ino_t inode;
        off_t size;
        time_t modified;
        time_t changed;
        std::shared_ptr<const StartMessages> messages;
    };
    static std::mutex mutex;
    static std::vector<Known> known;
    const auto same = [&exe, &info](const Known& k) {
        return k.exe == exe && k.device == info.st_dev && k.inode == info.st_ino &&
               k.size == info.st_size && k.modified == info.st_mtime && k.changed == info.st_ctime;
    };
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto found = std::find_if(known.begin(), known.end(), same);
        if (found != known.end()) {
            return found->messages;
        }
    }
    std::shared_ptr<const StartMessages> messages = make();
    // A script's interpreter may come or go: its messages are made afresh.
    if (!is_script(exe)) {
        constexpr std::size_t most = 64;
        const std::lock_guard<std::mutex> lock(mutex);
        if (known.size() >= most) {
            known.erase(known.begin());
        }
        known.push_back(
            {exe, info.st_dev, info.st_ino, info.st_size, info.st_mtime, info.st_ctime, messages});
    }
    return messages;
}

// How a run is started: straight, in bubblewrap's sandbox, or, where no
// sandbox can be made, under the seccomp filter alone.
enum class Mode { straight, sandboxed, filtered, refused };

// What the child needs that it must not work out itself between vfork() and
// execve(), where only async-signal-safe calls are allowed.
struct Prepared {
    Mode mode = Mode::straight;
    std::string exe;     // what a start that fails names: the emulator or the program
    std::string program; // what runs the program itself: the emulator or the program
    std::string run;     // the path execve() or the sandbox runs it by: program, or a copy
    int unreachable = 0; // why the program cannot be read, where it must be copied
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<std::pair<int, rlimit>> limits;
    std::string directory;
#ifdef __linux__
    std::vector<std::string> sandbox; // Mode::sandboxed: bubblewrap's command for it
#endif
    // "cannot run <exe>: <reason>\n" for the errors execve() can give, and
    // a last one for any other.
    std::shared_ptr<const StartMessages> messages;
#ifdef __linux__
    sock_fprog filter{}; // Mode::filtered
    int landlock = -1;   // Mode::filtered: the ruleset, if the kernel has Landlock
    // Mode::filtered, where we are root: the user it runs as.
    std::shared_ptr<run_user::Lease> user;
#endif
    std::string refused; // Mode::refused: why
};

// Which way a run is started, as containment_in_force() also says.
Mode mode_for(const Limits& limits)
{
    if (limits.confinement == Confinement::unconfined) {
        return Mode::straight;
    }
#ifdef __linux__
    const sandbox::Host& host = sandbox::host();
    if (!host.bwrap.empty()) {
        return Mode::sandboxed;
    }
    return host.seccomp ? Mode::filtered : Mode::refused;
#else
    return Mode::straight; // only the limits, as the reports say
#endif
}

Prepared prepare(const Launch& launch)
{
    Prepared p;
    const Limits& limits = launch.limits;
    p.mode = mode_for(limits);
    // The program's path is taken before the child changes directory.
    const std::string program = std::filesystem::absolute(launch.program).string();
    // What runs as a user of its own must reach the program: a copy where
    // it is in a folder of ours only.
    std::string reached = program;
#ifdef __linux__
    if (p.mode != Mode::straight && run_user::in_use()) {
        reached = run_user::reachable(program, p.unreachable);
    }
#endif
    if (limits.emulator.empty()) {
        p.program = program;
        p.run = reached;
        p.argv.push_back(reached);
    } else {
        p.program = find_program(limits.emulator.front());
        p.run = p.program;
        p.argv = limits.emulator;
        p.argv.push_back(reached);
    }
    p.exe = p.program;
    p.argv.insert(p.argv.end(), limits.arguments.begin(), limits.arguments.end());
    p.directory = launch.directory.string();
    p.env = limits.environment ? *limits.environment : fixed_environment(launch.directory);

    p.limits.emplace_back(RLIMIT_CORE, rlimit{0, 0});
    if (limits.cpu_time.count() > 0) {
        // SIGXCPU at the soft limit, SIGKILL a second later.
        const auto seconds = static_cast<rlim_t>(limits.cpu_time.count());
        p.limits.emplace_back(RLIMIT_CPU, capped(RLIMIT_CPU, seconds, seconds + 1));
    }
    if (limits.file_size > 0) {
        const auto bytes = static_cast<rlim_t>(limits.file_size);
        p.limits.emplace_back(RLIMIT_FSIZE, capped(RLIMIT_FSIZE, bytes, bytes));
    }
    if (limits.memory > 0) {
        const auto bytes = static_cast<rlim_t>(limits.memory);
        p.limits.emplace_back(RLIMIT_DATA, capped(RLIMIT_DATA, bytes, bytes));
        // Shared mappings count here only; an emulator reserves the guest's
        // whole address space at once, and cannot have it.
        if (limits.emulator.empty()) {
            p.limits.emplace_back(RLIMIT_AS, capped(RLIMIT_AS, bytes, bytes));
        }
    }

#ifdef __linux__
    // Not probed for a run unconfined: the probe starts bwrap.
    if (p.mode == Mode::sandboxed) {
        p.sandbox = sandbox::sandbox_command(sandbox::host(), limits, p.run, reached);
    } else if (p.mode == Mode::filtered) {
        const sandbox::Host& host = sandbox::host();
        const std::vector<unsigned char>& filter = sandbox::filter_for(host, p.run);
        p.filter.len = static_cast<unsigned short>(filter.size() / sizeof(sock_filter));
        // The kernel's layout, which it only reads.
        // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-type-const-cast)
        p.filter.filter = reinterpret_cast<sock_filter*>(const_cast<unsigned char*>(filter.data()));
        // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-type-const-cast)
        p.landlock = sandbox::landlock_ruleset(host, limits, {p.run, reached}, p.directory);
        if (run_user::in_use()) {
            std::string error;
            p.user = run_user::lease(error);
            if (!p.user) {
                p.mode = Mode::refused;
                p.refused = "cannot run " + p.exe + ": " + error + "\n";
            } else {
                // Its processes are the user's, and so the cap on them holds.
                if (limits.processes > 0) {
                    const auto cap = static_cast<rlim_t>(limits.processes);
                    p.limits.emplace_back(RLIMIT_NPROC, rlimit{cap, cap});
                }
                run_user::hand_over(p.directory, *p.user);
                run_user::hand_over(limits.writable.string(), *p.user);
            }
        }
    } else if (p.mode == Mode::refused) {
        p.refused = "cannot run " + p.exe + ": no sandbox can be made here (" +
                    sandbox::host().bwrap_missing + ", and the kernel takes no seccomp filter)\n";
    }
#endif
    p.messages = start_messages(p.exe);
    return p;
}

} // namespace

std::filesystem::path sandbox_directory([[maybe_unused]] const Limits& limits)
{
#ifdef __linux__
    if (!limits.directory.empty() || !limits.writable.empty() ||
        mode_for(limits) != Mode::sandboxed) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path root = limits.scratch_root.empty()
                                           ? std::filesystem::temp_directory_path(error)
                                           : limits.scratch_root;
    const std::filesystem::path path = std::filesystem::absolute(root, error) / "sign-check-run";
    return !error && sandbox::in_fresh_folder(path.string()) ? path : std::filesystem::path();
#else
    return {};
#endif
}

namespace {

#ifdef __linux__
// What the sandbox is asked for, to start the prepared run.
RunRequest request_for(const Prepared& p, const Limits& limits, const std::array<int, 3>& fds,
                       bool terminal)
{
    RunRequest r;
    r.terminal = terminal;
    std::transform(fds.begin(), fds.end(), r.streams.begin(), [](int fd) { return fd >= 0; });
    r.processes = limits.processes;
    r.fresh = limits.fresh;
    for (const auto& [resource, limit] : p.limits) {
        r.limits.push_back({resource, limit.rlim_cur, limit.rlim_max});
    }
    r.directory = p.directory;
    r.given_directory = !limits.directory.empty();
    r.exe = p.run;
    r.name = p.exe;
    r.argv = p.argv;
    r.env = p.env;
    return r;
}
#endif

// In the child, after vfork(): reports error through the pipe and on
// standard error, and ends.  Async-signal-safe.
[[noreturn]] void report_and_exit(int report_fd, int error, const Prepared& p) noexcept
{
    RunRecord record;
    record.kind = RunRecord::exec_failed;
    record.value = error;
    std::array<char, sizeof record> bytes{};
    std::memcpy(bytes.data(), &record, sizeof record);
    write_all(report_fd, {bytes.data(), bytes.size()});
    const std::string* message = &p.messages->back().second;
    for (const auto& [code, text] : *p.messages) {
        if (code == error) {
            message = &text;
            break;
        }
    }
    write_all(STDERR_FILENO, *message);
    _exit(127);
}

// Puts fd at target, open across exec; async-signal-safe.
bool place(int fd, int target) noexcept
{
    return fd == target ? fcntl(fd, F_SETFD, 0) == 0 : dup2(fd, target) == target;
}

#ifdef __linux__
// In the child, where no sandbox can be made: Landlock, if there is a
// ruleset, and the seccomp filter.  Async-signal-safe.
bool restrict_self(const Prepared& p) noexcept
{
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           (p.landlock < 0 || syscall(SYS_landlock_restrict_self, p.landlock, 0U) == 0) &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &p.filter) == 0;
}
#endif

// In the child, after vfork(): a session of its own (on a terminal, with the
// terminal as its controlling one; else none, so that the terminal we were
// started from is not its to read or write), the standard streams, the
// directory, the limits; then the program.  Async-signal-safe.
// (in_session: its reaper made the session, which it joins.)
[[noreturn]] void become(const Prepared& p, const std::array<int, 3>& fds, bool terminal,
                         int report_fd, char* const* argv, char* const* env,
                         bool in_session = false) noexcept
{
    // The signals that we keep for a thread of our own (stop.hpp) are the
    // program's to take.
    sigset_t none;
    sigemptyset(&none);
    if (std::signal(SIGPIPE, SIG_DFL) == SIG_ERR ||
        pthread_sigmask(SIG_SETMASK, &none, nullptr) != 0) {
        report_and_exit(report_fd, errno, p);
    }
    if (!in_session && (setsid() < 0 || (terminal && ioctl(fds[0], TIOCSCTTY, 0) < 0))) {
        report_and_exit(report_fd, errno, p);
    }
    for (int target = 0; target < 3; ++target) {
        const int fd = fds.at(static_cast<std::size_t>(target));
        // dup2() clears close-on-exec on the copy; a descriptor already in
        // place needs it cleared by hand.
        if (fd >= 0 && !place(fd, target)) {
            report_and_exit(report_fd, errno, p);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (fds.at(static_cast<std::size_t>(target)) < 0) {
            ::close(target);
        }
    }
#if defined(__linux__) && defined(SYS_close_range)
    // Whatever we were given by whoever started us stays ours too.
    syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    if (chdir(p.directory.c_str()) < 0) {
        report_and_exit(report_fd, errno, p);
    }
    for (const auto& [resource, limit] : p.limits) {
        if (setrlimit(resource, &limit) < 0) {
            report_and_exit(report_fd, errno, p);
        }
    }
#ifdef __linux__
    if (p.user) {
        if (const int error = run_user::become(p.user->uid(), p.user->gid()); error != 0) {
            report_and_exit(report_fd, error, p);
        }
    }
    if (p.mode == Mode::filtered && !restrict_self(p)) {
        report_and_exit(report_fd, errno, p);
    }
#endif
    execve(p.run.c_str(), argv, env);
    report_and_exit(report_fd, errno, p);
}

// What become() is given.
struct Start {
    const Prepared& prepared;
    std::array<int, 3> fds;
    bool terminal;
    int report_fd;
    char* const* argv;
    char* const* env;
};

// vfork: no copy of a large, many-threaded caller to fault in; the child
// only calls what is async-signal-safe, then execs.  A function of its own,
// so that nothing of the caller's lives across the vfork.
pid_t spawn(const Start& s) noexcept
{
    // cppcheck-suppress vforkCalled ; on purpose, as said above
    const pid_t pid = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        // Only async-signal-safe calls, then exec or _exit.
        // NOLINTNEXTLINE(clang-analyzer-unix.Vfork)
        become(s.prepared, s.fds, s.terminal, s.report_fd, s.argv, s.env);
    }
    return pid;
}

#ifdef __linux__
// Where no sandbox's pid namespace and no uid of its own holds what a run
// starts (an ordinary user's run, under the filter alone), the run's first
// process is a reaper of ours, forked, which the program's processes
// cannot leave: it leads the run's session (with the terminal), is their
// subreaper, starts the program, and when the program has ended, kills
// and reaps whatever is left of it, whatever its session, until nothing
// is; then it says so on the report pipe and ends as the program ended.
// Only async-signal-safe calls: we have many threads, and it is a copy.

// The pids of this process's children, from /proc (it has one thread).
int children_of_self(std::array<pid_t, 256>& pids) noexcept
{
    const int fd = open("/proc/thread-self/children", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::array<char, 4096> text{};
    const ssize_t n = read(fd, text.data(), text.size() - 1);
    close(fd);
    int count = 0;
    long value = 0;
    bool digits = false;
    for (ssize_t i = 0; i < n && count < static_cast<int>(pids.size()); ++i) {
        const char c = text.at(static_cast<std::size_t>(i));
        if (c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            digits = true;
        } else if (digits) {
            pids.at(static_cast<std::size_t>(count++)) = static_cast<pid_t>(value);
            value = 0;
            digits = false;
        }
    }
    return count;
}

volatile std::sig_atomic_t reaper_told_to_end = 0;
// The program, while it is there to kill: 0 before it is started and once
// it has ended (its pid, not yet reaped, cannot be another's).
volatile std::sig_atomic_t reaper_program = 0;

// Told to end the run (SIGTERM: the runner's kill): the program is killed
// here and now, whatever the reaper was doing, in wait4() or not.
extern "C" void end_the_run(int /*signal*/)
{
    reaper_told_to_end = 1;
    if (reaper_program > 0) {
        ::kill(static_cast<pid_t>(reaper_program), SIGKILL);
    }
}

// Closes every descriptor but those in keep.
void close_all_but(std::array<int, 5> keep) noexcept
{
    std::sort(keep.begin(), keep.end());
    unsigned from = 0;
    for (const int fd : keep) {
        if (fd >= 0 && static_cast<unsigned>(fd) >= from) {
            if (static_cast<unsigned>(fd) > from) {
                syscall(SYS_close_range, from, static_cast<unsigned>(fd) - 1, 0U);
            }
            from = static_cast<unsigned>(fd) + 1;
        }
    }
    syscall(SYS_close_range, from, ~0U, 0U);
}

// Waits for the program, and for what it leaves, which is killed once the
// program has ended, until nothing is left: the record of its end.
void wait_out(pid_t program, RunRecord& record) noexcept
{
    record.kind = RunRecord::ended;
    bool ended = false;
    while (true) {
        // Which has ended, left unreaped: the program is no longer killed
        // by the handler once it has, before its pid is free again.
        siginfo_t which{};
        if (waitid(P_ALL, 0, &which, WEXITED | WNOWAIT) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return; // none left
        }
        if (which.si_pid == program) {
            reaper_program = 0;
        }
        int status = 0;
        rusage usage{};
        const pid_t pid = wait4(which.si_pid, &status, 0, &usage);
        if (pid < 0) {
            continue;
        }
        if (pid == program) {
            ended = true;
            record.value = status;
            record.max_rss_kib = usage.ru_maxrss; // NOLINT(cppcoreguidelines-pro-type-union-access)
        }
        std::array<pid_t, 256> pids{};
        const int count = ended ? children_of_self(pids) : 0;
        for (int i = 0; i < count; ++i) {
            record.left_running = 1;
            ::kill(pids.at(static_cast<std::size_t>(i)), SIGKILL);
        }
    }
}

// Ends as the program ended (a wait status).
[[noreturn]] void end_as(int status) noexcept
{
    if (WIFSIGNALED(status)) {
        struct sigaction plain {};
        plain.sa_handler = SIG_DFL;
        sigaction(WTERMSIG(status), &plain, nullptr);
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr); // it has one thread
        ::kill(getpid(), WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

[[noreturn]] void reap_run(const Start& s) noexcept
{
    const Prepared& p = s.prepared;
    const rlimit no_core{0, 0};
    if (setsid() < 0 || (s.terminal && ioctl(s.fds[0], TIOCSCTTY, 0) < 0) ||
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) < 0 || setrlimit(RLIMIT_CORE, &no_core) < 0) {
        report_and_exit(s.report_fd, errno, p);
    }
    // Told to end the run (SIGTERM: the runner's kill), it kills the program
    // (see end_the_run()).
    struct sigaction told {};
    told.sa_handler = end_the_run;
    sigaction(SIGTERM, &told, nullptr);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // Nothing of ours but the run's own (its streams, the report pipe, the
    // Landlock ruleset): other runs' pipes must end when they do.
    close_all_but({s.fds[0], s.fds[1], s.fds[2], s.report_fd, p.landlock});
    // cppcheck-suppress vforkCalled ; the program, which execs at once
    const pid_t program = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (program == 0) {
        // NOLINTNEXTLINE(clang-analyzer-unix.Vfork)
        become(p, s.fds, s.terminal, s.report_fd, s.argv, s.env, true);
    }
    // Told to end before the program was there to kill: it is killed now.
    reaper_program = program;
    if (reaper_told_to_end != 0 && program > 0) {
        ::kill(program, SIGKILL);
    }
    for (const int fd : s.fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (program < 0) {
        report_and_exit(s.report_fd, errno, p);
    }
    RunRecord record;
    record.kind = RunRecord::started; // past its exec (or its end)
    write_all(s.report_fd, {reinterpret_cast<const char*>(&record), sizeof record}); // NOLINT
    wait_out(program, record);
    write_all(s.report_fd, {reinterpret_cast<const char*>(&record), sizeof record}); // NOLINT
    end_as(record.value);
}

pid_t fork_reaper(const Start& s) noexcept
{
    const pid_t pid = fork();
    if (pid == 0) {
        reap_run(s);
    }
    return pid;
}
#endif

// The run's first process: the program, or where a reaper is wanted, the
// reaper that starts it.
pid_t spawn_or_reap(const Start& s, [[maybe_unused]] bool reaper) noexcept
{
#ifdef __linux__
    return reaper ? fork_reaper(s) : spawn(s);
#else
    return spawn(s);
#endif
}

// The run's first process started, and known to a stop as soon as it is
// (see stop::Starting).  A start that fails for want of a process slot or
// memory is ours to try again, a little later.  -1 and errno if it cannot.
pid_t start_first(const Start& how, bool reaper)
{
    stop::Starting starting;
    pid_t pid = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        pid = spawn_or_reap(how, reaper);
        if (pid > 0 || (errno != EAGAIN && errno != ENOMEM)) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 << attempt));
    }
    if (pid > 0) {
        starting.add(pid, reaper);
    }
    return pid;
}

// Whether a child started with the write end of report, which is
// close-on-exec, has gone past execve() (or ended) within a second: then
// that end is closed, once ours is.  After a real vfork() it always has.
bool past_exec(int report)
{
    constexpr int wait_ms = 1000;
    pollfd ready{report, POLLIN, 0};
    int rc = 0;
    do {
        rc = poll(&ready, 1, wait_ms);
    } while (rc < 0 && errno == EINTR);
    return rc != 0;
}

} // namespace

StartError classify_start_error(int error)
{
    switch (error) {
    case 0:
        return StartError::none;
    case ENOENT:
    case ENOTDIR:
        return StartError::not_found;
    case EACCES:
    case EPERM:
        return StartError::not_executable;
    case ENOEXEC:
        return StartError::not_a_program;
    case EAGAIN:
    case ENOMEM:
        return StartError::no_resources;
    default:
        return StartError::other;
    }
}

void runs_over([[maybe_unused]] const std::filesystem::path& program)
{
#ifdef __linux__
    sandbox::done_with(program.string());
#endif
}

std::vector<std::string> fixed_environment(const std::filesystem::path& directory)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + directory.string(),
                                    "TMPDIR=" + directory.string()};
    // A sanitizer build's options, so that it reports as the caller asked.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): a C array
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        constexpr std::string_view suffix = "SAN_OPTIONS";
        if (name.size() > suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
            env.emplace_back(variable);
        }
    }
    return env;
}

Child::Process::Process(const Launch& launch, const Stdio& in, const Stdio& out)
{
    hold_standard_descriptors();
    Fd child_in;
    Fd child_out;
    Fd child_err;
    const int in_fd = connect_stream(in, false, child_in, in_fd_);
    const int out_fd = connect_stream(out, true, child_out, out_fd_);
    const int err_fd = connect_stream(Stdio::pipe(), true, child_err, err_fd_);
    start(launch, in_fd, out_fd, err_fd, false);
}

Child::Process::Process(const Launch& launch, Terminal /*terminal*/) : in_fd_(open_terminal())
{
    std::array<char, 128> name{};
    if (const int rc = ptsname_r(in_fd_, name.data(), name.size()); rc != 0) {
        // The GNU C library returns the error; Apple's returns -1 and sets errno.
        if (rc > 0) {
            errno = rc;
        }
        fail("ptsname_r");
    }
    out_fd_ = check(fcntl(in_fd_, F_DUPFD_CLOEXEC, 0), "fcntl");
    // The child gets the terminal from us, so that it is open on its side
    // from the start until the child ends.
    Fd child_terminal;
    child_terminal.reset(check(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC), name.data()));
    // Control characters typed are echoed as they are, not as ^X: macOS
    // starts a terminal with ECHOCTL on, and echoes the end-of-file key as
    // "^D" and two backspaces; Linux echoes nothing for it.
    termios settings{};
    check(tcgetattr(child_terminal.get(), &settings), "tcgetattr");
#ifdef ECHOCTL
    settings.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
#endif
    check(tcsetattr(child_terminal.get(), TCSANOW, &settings), "tcsetattr");
    start(launch, child_terminal.get(), child_terminal.get(), child_terminal.get(), true);
}

void Child::Process::start(const Launch& launch, int in_fd, int out_fd, int err_fd, bool terminal)
{
    Prepared p = prepare(launch);
#ifdef __linux__
    Fd landlock; // the child has it until it execs
    landlock.reset(p.landlock);
#endif
    exe_ = p.program;
    sandboxed_ = p.mode == Mode::sandboxed;
#ifdef __linux__
    user_ = p.user;
    if (user_) {
        writable_ = launch.limits.writable.string();
    }
    // Neither a sandbox nor a uid of its own holds what it starts.
    reaped_ = p.mode == Mode::filtered && !user_;
#endif
    // Writing to a child that has stopped reading, or was never started,
    // must fail with EPIPE, not kill the test.  The child gets the default
    // back below.
    // Once: nothing of ours sets it back.
    static const bool ignoring = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    if (!ignoring) {
        fail("signal");
    }
    if (p.mode == Mode::refused) {
        unsent_errors_ = p.refused;
        exit_.start_error = StartError::sandbox;
        ended_ = true;
        return;
    }
    if (p.unreachable != 0) {
        // As its start would have failed, had it been tried.
        unsent_errors_ = cannot_run_message(p.exe, p.unreachable);
        exit_.start_error = classify_start_error(p.unreachable);
        exit_.start_error_code = p.unreachable;
        exit_.exited = true;
        exit_.status = 127;
        ended_ = true;
        return;
    }
#ifdef __linux__
    if (sandboxed_) {
        start_contained(p.sandbox, p.program,
                        request_for(p, launch.limits, {in_fd, out_fd, err_fd}, terminal),
                        {in_fd, out_fd, err_fd}, launch.limits.writable.string());
        return;
    }
    // Before the start, so that nothing it makes is missed.
    if (p.mode == Mode::filtered) {
        files_ = std::make_unique<FileWatch>(
            std::vector<std::string>{launch.directory.string(), launch.limits.writable.string()},
            files_a_folder, bytes_a_folder(launch.limits));
    }
#endif
    std::vector<char*> argv = pointers_to(p.argv);
    std::vector<char*> env = pointers_to(p.env);
    // Where vfork() is a fork (where an emulator such as qemu-user runs us),
    // the copy of our many threads can hang before it reaches execve(), now
    // and then: such a child is ended and started again, a few times.
    for (int tries = 0; tries < 4; ++tries) {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            stop::drop_process(pid_);
            close_fd(report_fd_);
        }
        const auto report = make_pipe();
        report_fd_ = report[0];
        set_nonblocking(report_fd_); // should the child not have ended after all
        Fd report_out;
        report_out.reset(report[1]);
        {
            const std::lock_guard<std::mutex> forking(descriptor_mutex());
            pid_ = start_first(
                {p, {in_fd, out_fd, err_fd}, terminal, report_out.get(), argv.data(), env.data()},
                reaped_);
        }
        report_out.reset(-1);
        if (pid_ < 0 || past_exec(report_fd_)) {
            break;
        }
    }
    if (pid_ < 0) {
        const int error = errno;
        exit_.start_error = classify_start_error(error);
        exit_.start_error_code = error;
        unsent_errors_ = cannot_run_message(p.exe, error);
        ended_ = true;
        return;
    }
    // What the child reports is read once it has ended (see reap()).
#ifdef __linux__
    // Close-on-exec, as every pidfd is.  Where there are none (before Linux
    // 5.3), its end is asked about now and then instead.
    exit_watch_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0U));
#endif
    for (const int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd >= 0) {
            set_nonblocking(fd);
        }
    }
}

Child::Process::~Process()
{
    if (!ended()) {
        kill();
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
    close_fd(report_fd_);
#ifdef __linux__
    close_fd(pidfd_);
    close_fd(exit_watch_);
#endif
}

void Child::Process::transfer(std::string_view& input, std::string& out, std::string& err,
                              std::chrono::milliseconds wait, std::size_t limit)
{
    std::array<pollfd, 5> fds{};
    nfds_t count = 0;
    const bool writing = !input.empty() && in_fd_ >= 0;
    if (writing) {
        fds.at(count++) = {in_fd_, POLLOUT, 0};
    }
    for (const int fd : {out_fd_, err_fd_}) {
        if (fd >= 0) {
            fds.at(count++) = {fd, POLLIN, 0};
        }
    }
    // With its output over, what is left to wait for is its end: woken by
    // it, rather than by asking again and again.
    const int end = out_fd_ < 0 && err_fd_ < 0 ? end_watch() : -1;
    if (end >= 0) {
        fds.at(count++) = {end, POLLIN, 0};
    }
#ifdef __linux__
    const int made = watched_files();
    if (made >= 0) {
        fds.at(count++) = {made, POLLIN, 0};
    }
#endif
    if (poll(fds.data(), count, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
        fail("poll");
    }
#ifdef __linux__
    if (made >= 0) {
        count_files(fds.at(--count).revents); // the watch's, last
    }
#endif
    if (end >= 0 && fds.at(count - 1).revents != 0) {
        reap(WNOHANG);
    }
    if (writing && fds[0].revents != 0) {
        const std::size_t size = std::min<std::size_t>(input.size(), 65536);
        const ssize_t n = write(in_fd_, input.data(), size);
        if (n > 0) {
            input.remove_prefix(static_cast<std::size_t>(n));
        } else if (errno == EPIPE || errno == EIO) {
            input = {}; // the child has stopped reading: drop the rest
        } else if (errno != EAGAIN && errno != EINTR) {
            fail("write");
        }
    }
    drain(out_fd_, out, limit);
    drain(err_fd_, err, limit);
    if (!unsent_errors_.empty()) {
        err.append(unsent_errors_);
        unsent_errors_.clear();
    }
}

#ifdef __linux__
int Child::Process::watched_files() const
{
    return files_ && !ended_ ? files_->descriptor() : -1;
}

void Child::Process::count_files(short revents)
{
    if (revents != 0 && files_->too_much() && !ended_) {
        exit_.folder_full = true;
        kill();
    }
}
#endif

void Child::Process::close_input()
{
    close_fd(in_fd_);
}

bool Child::Process::output_ended() const
{
    return out_fd_ < 0;
}

bool Child::Process::errors_ended() const
{
    return err_fd_ < 0;
}

bool Child::Process::ended() noexcept
{
    return reap(WNOHANG);
}

void Child::Process::kill() noexcept
{
    // The child first, then, once it is collected, what is left of its group
    // (see reap()), so that what it left running is seen as such.
    if (!ended_) {
        killed_ = true;
#ifdef __linux__
        if (sandboxed_) {
            // Once the run's first process is known, if it is not yet.
            killing_ = true;
            if (pidfd_ >= 0) {
                kill_contained();
            }
        } else {
            // A reaper ends the program, then all it left, then itself.
            ::kill(pid_, reaped_ ? SIGTERM : SIGKILL);
        }
#else
        ::kill(pid_, SIGKILL);
#endif
    }
    reap(0);
}

void Child::Process::take(const RunRecord& record, std::string_view name)
{
    if (record.kind == RunRecord::started) {
        started_ = true;
    } else if (record.kind == RunRecord::exec_failed) {
        error_ = record.value;
    } else if (record.kind == RunRecord::ended) {
        ended_inside_ = true;
        status_inside_ = record.value;
        exit_.max_rss_kib = record.max_rss_kib;
        exit_.left_running = exit_.left_running || record.left_running != 0;
    } else if (record.kind == RunRecord::file_left && record.value > 0 &&
               name.size() == static_cast<std::size_t>(record.value)) {
        files_left_.emplace_back(name);
    }
}

void Child::Process::conclude() noexcept
{
    if (error_ != 0) {
        exit_.start_error_code = error_;
        exit_.start_error = classify_start_error(error_);
        if (sandboxed_ && !started_ && exit_.start_error != StartError::no_resources) {
            exit_.start_error = StartError::sandbox;
            unsent_errors_ = "cannot run " + exe_ + ": the sandbox could not make its run (" +
                             error_text(error_) + ")\n";
        } else if (!missing_interpreter(exe_, error_).empty()) {
            exit_.start_error = StartError::interpreter_missing;
        }
    } else if (sandboxed_ && !started_ && !killed_) {
        exit_.start_error = StartError::sandbox;
        unsent_errors_ = "cannot run " + exe_ + ": the sandbox did not start it\n";
    }
}

void Child::Process::read_report() noexcept
{
    // The child has ended, so the pipe's other end is closed.  Nothing in
    // it: execve() worked.
    while (true) {
        RunRecord record;
        std::array<char, sizeof record> bytes{};
        ssize_t n = 0;
        do {
            n = read(report_fd_, bytes.data(), bytes.size());
        } while (n < 0 && errno == EINTR);
        if (n != static_cast<ssize_t>(bytes.size())) {
            break;
        }
        std::memcpy(&record, bytes.data(), sizeof record);
        take(record, {});
    }
    conclude();
    close_fd(report_fd_);
}

bool Child::Process::reap(int options) noexcept
{
    if (ended_) {
        return true;
    }
#ifdef __linux__
    if (sandboxed_) {
        return reap_contained(options == 0 ? Until::ended : Until::now);
    }
#endif
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(pid_, &status, options, &usage);
    if (pid == 0 || (pid < 0 && errno == EINTR)) {
        return false;
    }
    ended_ = true;
    stop::drop_process(pid_);
#ifdef __linux__
    close_fd(exit_watch_);
#endif
    read_report();
    // Whatever of its group is still there: it must neither hold the pipes
    // open nor outlive the run.
    if (::kill(-pid_, 0) == 0) {
        exit_.left_running = true;
        ::kill(-pid_, SIGKILL);
    }
#ifdef __linux__
    // And whatever it started in another session or group, by its user.
    if (user_ && user_->end_all()) {
        exit_.left_running = true;
    }
    if (user_) {
        run_user::take_back(writable_);
    }
    user_.reset();
    // What it made up to its end, which may have come faster than the watch
    // was read: a run that outran it still put too much there.
    if (files_ && files_->too_much()) {
        exit_.folder_full = true;
    }
    files_.reset();
#endif
    if (pid < 0) {
        return true;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): the C library's layout
    const long max_rss = usage.ru_maxrss;
#ifdef __APPLE__
    exit_.max_rss_kib = max_rss / 1024; // bytes there, KiB on Linux
#else
    // A reaper, a copy of us, says the program's own (in its record).
    if (!reaped_ || !ended_inside_) {
        exit_.max_rss_kib = max_rss;
    }
#endif
    set_status(status);
    return true;
}

int Child::Process::end_watch() const noexcept
{
    if (ended_) {
        return -1;
    }
#ifdef __linux__
    // Contained: the run's socket, which says how the run ended, then closes.
    return sandboxed_ ? report_fd_ : exit_watch_;
#else
    return -1;
#endif
}

void Child::Process::set_status(int status) noexcept
{
    if (WIFEXITED(status)) {
        exit_.exited = true;
        exit_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit_.signal = WTERMSIG(status);
    }
}

#ifdef __linux__
namespace {

// The pid that a pidfd stands for, as our /proc numbers it (-1: unknown).
pid_t pid_of(int pidfd)
{
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    for (std::string line; std::getline(info, line);) {
        if (line.compare(0, 4, "Pid:") == 0) {
            try {
                const long pid = std::stol(line.substr(4));
                return pid > 0 ? static_cast<pid_t>(pid) : -1;
            } catch (const std::exception&) {
                return -1;
            }
        }
    }
    return -1;
}

} // namespace

void Child::Process::start_contained(const std::vector<std::string>& command,
                                     const std::string& exe, const RunRequest& request,
                                     const std::array<int, 3>& fds, const std::string& writable)
{
    const sandbox::Opened opened = sandbox::resident(sandbox::host(), command, exe);
    // Where the sandbox runs as a user of its own, the folder it may write
    // to is that user's.
    if (opened.sandbox && opened.sandbox->user() != nullptr) {
        run_user::hand_over(writable, *opened.sandbox->user());
        writable_ = writable;
    }
    std::array<int, 2> ends{-1, -1};
    std::string why = opened.error;
    if (opened.sandbox && socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) < 0) {
        why = std::string("socketpair: ") + error_text(errno);
    }
    if (why.empty()) {
        sandbox_ = opened.sandbox;
        report_fd_ = ends[0];
        // The run's socket, then its streams.
        std::vector<int> passed{ends[1]};
        std::copy_if(fds.begin(), fds.end(), std::back_inserter(passed),
                     [](int fd) { return fd >= 0; });
        if (!send_message(sandbox_->control(), encode(request), passed)) {
            why = std::string("the sandbox takes no more runs: ") + error_text(errno);
        }
        ::close(ends[1]);
    }
    if (!why.empty()) {
        unsent_errors_ = "cannot run " + exe_ + ": " + why + "\n";
        exit_.start_error = StartError::sandbox;
        ended_ = true;
        close_fd(report_fd_);
        return;
    }
    set_nonblocking(report_fd_);
    for (const int fd : {in_fd_, out_fd_, err_fd_}) {
        if (fd >= 0) {
            set_nonblocking(fd);
        }
    }
    // Its processes are ours to ask about from the start (waiting_for_input()).
    reap_contained(Until::started);
}

Child::Process::Received Child::Process::receive_record() noexcept
{
    RunRecord record;
    std::array<char, sizeof record + 4096> bytes{};
    const Message message = receive_message(report_fd_, bytes.data(), bytes.size());
    const ssize_t n = message.size;
    if (n < 0 && errno == EAGAIN) {
        return Received::nothing_yet;
    }
    if (n <= 0) {
        return Received::end; // the run and its sandbox have ended
    }
    // The first descriptor is the pidfd of the run's first process.
    for (std::size_t i = 0; i < message.count; ++i) {
        const int fd = message.passed.at(i);
        if (pidfd_ < 0) {
            pidfd_ = fd;
            pid_ = pid_of(fd);
        } else {
            ::close(fd);
        }
    }
    if (static_cast<std::size_t>(n) >= sizeof record) {
        std::memcpy(&record, bytes.data(), sizeof record);
        take(record,
             std::string_view(bytes.data(), static_cast<std::size_t>(n)).substr(sizeof record));
    }
    return Received::record;
}

bool Child::Process::reap_contained(Until until) noexcept
{
    while (until != Until::started || !started_) {
        const Received received = receive_record();
        if (received == Received::end) {
            break;
        }
        if (received == Received::nothing_yet) {
            if (until == Until::now) {
                return false;
            }
            pollfd ready{report_fd_, POLLIN, 0};
            poll(&ready, 1, -1);
        }
        if (killing_ && pidfd_ >= 0) {
            kill_contained();
        }
    }
    if (until == Until::started && started_) {
        return false;
    }
    ended_ = true;
    conclude();
    close_fd(report_fd_);
    close_fd(pidfd_);
    if (!writable_.empty()) {
        run_user::take_back(writable_);
    }
    pid_ = -1;
    if (ended_inside_) {
        set_status(status_inside_);
    } else if (started_) {
        exit_.signal = SIGKILL; // by us, or the run's first process went without a word
    }
    return true;
}

uid_t Child::Process::user_id() const
{
    const run_user::Lease* user = user_ ? user_.get() : sandbox_ ? sandbox_->user() : nullptr;
    return user != nullptr ? user->uid() : static_cast<uid_t>(-1);
}

void Child::Process::kill_contained() noexcept
{
    // The run's first process and the program: anything more is what the
    // program started.
    if (pid_ > 0 && sandbox::processes_under(pid_) > 2) {
        exit_.left_running = true;
    }
    syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0U);
    killing_ = false;
}
#endif

} // namespace sign_check
