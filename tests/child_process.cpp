#include "child_process.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef SIGN_CHECK_EXE
#error "SIGN_CHECK_EXE must be the path of the program under test"
#endif

namespace sign_check_test {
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

// A descriptor of the child's that is ours to close once the child has it.
class Fd {
  public:
    Fd() = default;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() { close_fd(fd_); }

    void reset(int fd)
    {
        close_fd(fd_);
        fd_ = fd;
    }
    [[nodiscard]] int get() const { return fd_; }

  private:
    int fd_ = -1;
};

void set_nonblocking(int fd)
{
    const int flags = check(fcntl(fd, F_GETFL), "fcntl");
    check(fcntl(fd, F_SETFL, flags | O_NONBLOCK), "fcntl");
}

// Returns {read end, write end}.
std::array<int, 2> make_pipe()
{
    std::array<int, 2> ends{};
    check(pipe2(ends.data(), O_CLOEXEC), "pipe2");
    return ends;
}

int open_for(const Stdio& stdio, bool writing)
{
    const int flags = writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    return check(open(stdio.path.c_str(), flags | O_CLOEXEC, 0600), stdio.path.c_str());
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
    const int master = check(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC), "posix_openpt");
    check(grantpt(master), "grantpt");
    check(unlockpt(master), "unlockpt");
    return master;
}

// Appends what is waiting on fd to buf; closes fd at end of output.
void drain(int& fd, std::string& buf)
{
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n > 0) {
            buf.append(chunk.data(), static_cast<std::size_t>(n));
        } else if (n == 0 || errno == EIO) { // EIO: a terminal whose other side has gone
            close_fd(fd);
            return;
        } else if (errno == EAGAIN || errno == EINTR) {
            return;
        } else {
            fail("read");
        }
    }
}

} // namespace

Child::Child(const Stdio& in, const Stdio& out)
{
    hold_standard_descriptors();
    Fd child_in;
    Fd child_out;
    Fd child_err;
    if (in.kind == Stdio::Kind::pipe) {
        const auto ends = make_pipe();
        child_in.reset(ends[0]);
        in_fd_ = ends[1];
    } else if (in.kind == Stdio::Kind::path) {
        child_in.reset(open_for(in, false));
    }
    if (out.kind == Stdio::Kind::pipe) {
        const auto ends = make_pipe();
        out_fd_ = ends[0];
        child_out.reset(ends[1]);
    } else if (out.kind == Stdio::Kind::path) {
        child_out.reset(open_for(out, true));
    }
    const auto err_ends = make_pipe();
    err_fd_ = err_ends[0];
    child_err.reset(err_ends[1]);

    start(child_in.get(), child_out.get(), child_err.get(), false);
}

Child::Child(Terminal /*terminal*/) : in_fd_(open_terminal())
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
    start(child_terminal.get(), child_terminal.get(), child_terminal.get(), true);
}

void Child::start(int in_fd, int out_fd, int err_fd, bool terminal)
{
    // Writing to a child that has stopped reading must fail with EPIPE, not
    // kill the test.  The child gets the default back below.
    if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        fail("signal");
    }
    const char* const exe = SIGN_CHECK_EXE;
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

Child::~Child()
{
    if (!reap(WNOHANG)) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    close_fd(in_fd_);
    close_fd(out_fd_);
    close_fd(err_fd_);
}

bool Child::pump(std::string_view& input, Clock::time_point deadline,
                 const std::function<bool()>& stop)
{
    while (!stop()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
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
        // Wake up now and then even with nothing to poll, so that stop() can
        // notice the child ending.
        const int wait_ms =
            static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 10));
        if (poll(fds.data(), count, wait_ms) < 0 && errno != EINTR) {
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
        drain_output();
    }
    return true;
}

void Child::drain_output()
{
    if (out_fd_ >= 0) {
        drain(out_fd_, out_);
    }
    if (err_fd_ >= 0) {
        drain(err_fd_, err_);
    }
}

bool Child::send(std::string_view bytes, Clock::duration timeout)
{
    return pump(bytes, Clock::now() + timeout, [&bytes] { return bytes.empty(); });
}

void Child::close_input()
{
    close_fd(in_fd_);
}

bool Child::read_until(const std::function<bool(const std::string&)>& done, Clock::duration timeout)
{
    std::string_view nothing;
    pump(nothing, Clock::now() + timeout, [&] { return done(out_) || out_fd_ < 0; });
    return done(out_);
}

bool Child::running()
{
    return !reap(WNOHANG);
}

Exit Child::finish(Clock::duration timeout)
{
    std::string_view nothing;
    const bool ended = pump(nothing, Clock::now() + timeout,
                            [this] { return reap(WNOHANG) && out_fd_ < 0 && err_fd_ < 0; });
    if (!ended) {
        if (!reap(WNOHANG)) {
            ::kill(pid_, SIGKILL);
            reap(0);
            exit_.timed_out = true;
        }
        drain_output();
    }
    return exit_;
}

bool Child::reap(int options) noexcept
{
    if (reaped_) {
        return true;
    }
    int status = 0;
    rusage usage{};
    const pid_t pid = wait4(pid_, &status, options, &usage);
    if (pid == 0 || (pid < 0 && errno == EINTR)) {
        return false;
    }
    reaped_ = true;
    if (pid < 0) {
        return true;
    }
    exit_.max_rss_kib =
        usage.ru_maxrss; // NOLINT(cppcoreguidelines-pro-type-union-access): glibc's layout
    if (WIFEXITED(status)) {
        exit_.exited = true;
        exit_.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        exit_.signal = WTERMSIG(status);
    }
    return true;
}

RunResult run(std::string_view input, Clock::duration timeout)
{
    const auto deadline = Clock::now() + timeout;
    Child child(Stdio::pipe(), Stdio::pipe());
    child.send(input, timeout);
    child.close_input();
    return finish_run(child, std::max(deadline - Clock::now(), Clock::duration::zero()));
}

RunResult finish_run(Child& child, Clock::duration timeout)
{
    RunResult result;
    result.exit = child.finish(timeout);
    result.out = child.out();
    result.err = child.err();
    return result;
}

} // namespace sign_check_test
