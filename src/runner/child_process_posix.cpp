// Child processes on POSIX systems (Linux, macOS): fork() and execve(), pipes
// made non-blocking on our side and watched with poll(), pseudo-terminals.
// The child leads a process group of its own (on a terminal, a session), so
// that killing the group ends all it started; it gets rlimits, a working
// directory and an environment of ours.  Whether execve() worked comes back
// through a close-on-exec pipe: nothing if it did, its errno if not.

#include "child_process_platform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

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
    std::array<char, 65536> chunk{};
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

// A limit no higher than what we may set: an rlimit can only be lowered.
rlimit capped(int resource, rlim_t soft, rlim_t hard)
{
    rlimit ours{};
    if (getrlimit(resource, &ours) != 0) {
        return {soft, hard};
    }
    if (ours.rlim_max != RLIM_INFINITY) {
        hard = std::min(hard, ours.rlim_max);
        soft = std::min(soft, hard);
    }
    return {soft, hard};
}

// What the child needs that it must not work out itself between fork() and
// execve(), where only async-signal-safe calls are allowed.
struct Prepared {
    std::string exe; // what execve() runs: the emulator or the program
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<std::pair<int, rlimit>> limits;
    std::string directory;
    // "cannot run <exe>: <reason>\n" for the errors execve() can give, and
    // a last one for any other.
    std::vector<std::pair<int, std::string>> messages;
};

Prepared prepare(const Launch& launch)
{
    Prepared p;
    const Limits& limits = launch.limits;
    // The program's path is taken before the child changes directory.
    const std::string program = std::filesystem::absolute(launch.program).string();
    if (limits.emulator.empty()) {
        p.exe = program;
        p.argv.push_back(program);
    } else {
        p.exe = find_program(limits.emulator.front());
        p.argv = limits.emulator;
        p.argv.push_back(program);
    }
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
    }

    for (const int error : {ENOENT, ENOTDIR, EACCES, EPERM, ENOEXEC, ELOOP, ENAMETOOLONG, E2BIG,
                            ENOMEM, ETXTBSY, EISDIR, EINVAL, EIO, ELIBBAD, EMFILE, ENFILE}) {
        // NOLINTNEXTLINE(concurrency-mt-unsafe): the tests start children from one thread
        p.messages.emplace_back(error, "cannot run " + p.exe + ": " + std::strerror(error) + "\n");
    }
    p.messages.emplace_back(0, "cannot run " + p.exe + ": it could not be started\n");
    return p;
}

// Writes all of text to fd, as far as it goes; async-signal-safe.
void write_all(int fd, std::string_view text) noexcept
{
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// In the child, after fork(): reports error through the pipe and on standard
// error, and ends.  Async-signal-safe.
[[noreturn]] void report_and_exit(int report_fd, int error, const Prepared& p) noexcept
{
    std::array<char, sizeof error> bytes{};
    std::memcpy(bytes.data(), &error, sizeof error);
    write_all(report_fd, {bytes.data(), bytes.size()});
    const std::string* message = &p.messages.back().second;
    for (const auto& [code, text] : p.messages) {
        if (code == error) {
            message = &text;
            break;
        }
    }
    write_all(STDERR_FILENO, *message);
    _exit(127);
}

// In the child, after fork(): its own process group (on a terminal, its own
// session with the terminal as its controlling one), the standard streams,
// the directory, the limits; then the program.  Async-signal-safe.
[[noreturn]] void become(const Prepared& p, const std::array<int, 3>& fds, bool terminal,
                         int report_fd, char* const* argv, char* const* env) noexcept
{
    if (std::signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
        report_and_exit(report_fd, errno, p);
    }
    if (terminal ? setsid() < 0 || ioctl(fds[0], TIOCSCTTY, 0) < 0 : setpgid(0, 0) < 0) {
        report_and_exit(report_fd, errno, p);
    }
    for (int target = 0; target < 3; ++target) {
        const int fd = fds.at(static_cast<std::size_t>(target));
        // dup2() clears close-on-exec on the copy; a descriptor already in
        // place needs it cleared by hand.
        if (fd >= 0 && (fd == target ? fcntl(fd, F_SETFD, 0) : dup2(fd, target)) < 0) {
            report_and_exit(report_fd, errno, p);
        }
    }
    for (int target = 0; target < 3; ++target) {
        if (fds.at(static_cast<std::size_t>(target)) < 0) {
            ::close(target);
        }
    }
    if (chdir(p.directory.c_str()) < 0) {
        report_and_exit(report_fd, errno, p);
    }
    for (const auto& [resource, limit] : p.limits) {
        if (setrlimit(resource, &limit) < 0) {
            report_and_exit(report_fd, errno, p);
        }
    }
    execve(p.exe.c_str(), argv, env);
    report_and_exit(report_fd, errno, p);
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
    default:
        return StartError::other;
    }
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
    std::vector<char*> argv = pointers_to(p.argv);
    std::vector<char*> env = pointers_to(p.env);
    // Writing to a child that has stopped reading must fail with EPIPE, not
    // kill the test.  The child gets the default back below.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        fail("signal");
    }
    const auto report = make_pipe();
    report_fd_ = report[0];
    set_nonblocking(report_fd_); // should the child not have ended after all
    Fd report_out;
    report_out.reset(report[1]);
    std::unique_lock<std::mutex> forking(descriptor_mutex());
    pid_ = check(fork(), "fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        become(p, {in_fd, out_fd, err_fd}, terminal, report_out.get(), argv.data(), env.data());
    }
    forking.unlock();
    // Also here, so that the group is there before we might kill it.
    if (!terminal) {
        setpgid(pid_, pid_);
    }
    // What the child reports is read once it has ended (see reap()): until
    // then it may not even have reached execve().
    report_out.reset(-1);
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
}

void Child::Process::transfer(std::string_view& input, std::string& out, std::string& err,
                              std::chrono::milliseconds wait, std::size_t limit)
{
    std::array<pollfd, 3> fds{};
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
    if (poll(fds.data(), count, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
        fail("poll");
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
}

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
        ::kill(pid_, SIGKILL);
    }
    reap(0);
}

void Child::Process::read_report() noexcept
{
    // The child has ended, so the pipe's other end is closed.  Nothing in
    // it: execve() worked.
    std::array<char, sizeof(int)> bytes{};
    ssize_t n = 0;
    do {
        n = read(report_fd_, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(bytes.size())) {
        int error = 0;
        std::memcpy(&error, bytes.data(), sizeof error);
        exit_.start_error_code = error;
        exit_.start_error = classify_start_error(error);
    }
    close_fd(report_fd_);
}

bool Child::Process::reap(int options) noexcept
{
    if (ended_) {
        return true;
    }
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(pid_, &status, options, &usage);
    if (pid == 0 || (pid < 0 && errno == EINTR)) {
        return false;
    }
    ended_ = true;
    read_report();
    // Whatever of its group is still there: it must neither hold the pipes
    // open nor outlive the run.
    if (::kill(-pid_, 0) == 0) {
        exit_.left_running = true;
        ::kill(-pid_, SIGKILL);
    }
    if (pid < 0) {
        return true;
    }
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-union-access): the C library's layout
    const long max_rss = usage.ru_maxrss;
#ifdef __APPLE__
    exit_.max_rss_kib = max_rss / 1024; // bytes there, KiB on Linux
#else
    exit_.max_rss_kib = max_rss;
#endif
    if (WIFEXITED(status)) {
        exit_.exited = true;
        exit_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit_.signal = WTERMSIG(status);
    }
    return true;
}

} // namespace sign_check
