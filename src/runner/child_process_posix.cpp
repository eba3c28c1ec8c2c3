// Child processes on POSIX systems (Linux, macOS): fork() and exec, pipes
// made non-blocking on our side and watched with poll(), pseudo-terminals.

#include "child_process_platform.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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

#ifdef __APPLE__
// For what macOS cannot make close-on-exec from the start.  The tests start
// no other process meanwhile, so none can inherit the descriptor.
void set_close_on_exec(int fd)
{
    const int flags = check(fcntl(fd, F_GETFD), "fcntl");
    check(fcntl(fd, F_SETFD, flags | FD_CLOEXEC), "fcntl");
}
#endif

// Returns {read end, write end}.
std::array<int, 2> make_pipe()
{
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

// Appends what is waiting on fd to buf; closes fd at end of output.
void drain(int& fd, std::string& buf)
{
    std::array<char, 65536> chunk{};
    while (fd >= 0) {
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

} // namespace

Child::Process::Process(const std::filesystem::path& program, const Stdio& in, const Stdio& out)
{
    hold_standard_descriptors();
    Fd child_in;
    Fd child_out;
    Fd child_err;
    const int in_fd = connect_stream(in, false, child_in, in_fd_);
    const int out_fd = connect_stream(out, true, child_out, out_fd_);
    const int err_fd = connect_stream(Stdio::pipe(), true, child_err, err_fd_);
    start(program, in_fd, out_fd, err_fd, false);
}

Child::Process::Process(const std::filesystem::path& program, Terminal /*terminal*/)
    : in_fd_(open_terminal())
{
    std::array<char, 128> name{};
    if (const int rc = ptsname_r(in_fd_, name.data(), name.size()); rc != 0) {
        errno = rc;
        fail("ptsname_r");
    }
    out_fd_ = check(fcntl(in_fd_, F_DUPFD_CLOEXEC, 0), "fcntl");
    // The child gets the terminal from us, so that it is open on its side
    // from the start until the child ends.
    Fd child_terminal;
    child_terminal.reset(check(open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC), name.data()));
    start(program, child_terminal.get(), child_terminal.get(), child_terminal.get(), true);
}

void Child::Process::start(const std::filesystem::path& program, int in_fd, int out_fd, int err_fd,
                           bool terminal)
{
    // Writing to a child that has stopped reading must fail with EPIPE, not
    // kill the test.  The child gets the default back below.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        fail("signal");
    }
    const char* const exe = program.c_str();
    pid_ = check(fork(), "fork");
    if (pid_ == 0) {
        // Only async-signal-safe calls from here to exec.
        if (std::signal(SIGPIPE, SIG_DFL) == SIG_ERR) {
            _exit(126);
        }
        if (terminal && (setsid() < 0 || ioctl(in_fd, TIOCSCTTY, 0) < 0)) {
            _exit(126);
        }
        const std::array<int, 3> fds{in_fd, out_fd, err_fd};
        for (int target = 0; target < 3; ++target) {
            const int fd = fds.at(static_cast<std::size_t>(target));
            // dup2() clears close-on-exec on the copy; a descriptor already in
            // place needs it cleared by hand.
            if (fd >= 0 && (fd == target ? fcntl(fd, F_SETFD, 0) : dup2(fd, target)) < 0) {
                _exit(126);
            }
        }
        for (int target = 0; target < 3; ++target) {
            if (fds.at(static_cast<std::size_t>(target)) < 0) {
                ::close(target);
            }
        }
        execl(exe, exe, static_cast<char*>(nullptr));
        _exit(127);
    }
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
}

void Child::Process::transfer(std::string_view& input, std::string& out, std::string& err,
                              std::chrono::milliseconds wait)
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
    drain(out_fd_, out);
    drain(err_fd_, err);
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
    ::kill(pid_, SIGKILL);
    reap(0);
    exit_.timed_out = true;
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
