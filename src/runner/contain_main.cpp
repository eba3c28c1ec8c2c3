// sign-check-contain: what bubblewrap starts inside a run's sandbox, as the
// sandbox's first process (--as-pid-1), before the program itself.
//
//   sign-check-contain REPORT_FD PROCESSES DATA AS keep-pwd|no-pwd EXE ARGV0 [ARG...]
//   sign-check-contain --probe      (exits 0: it runs here)
//
// It caps the processes of the run (RLIMIT_NPROC, set here inside the run's
// own user namespace, counts that namespace's processes only) and the
// program's memory (RLIMIT_DATA and RLIMIT_AS, in bytes; 0: no cap), starts EXE,
// reaps whatever is orphaned to it, and once EXE has ended tells the runner
// through REPORT_FD (RunRecord) how it ended, its peak memory, whether
// anything it started was still running, and what it left in its working
// directory.  Then it ends, and with the first process of a PID namespace
// everything else in it goes too.  As that first process it gets no signal
// from inside the run that it does not handle, and it handles none.

#include "run_report.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace {

using sign_check::RunRecord;

int report_fd = -1;

void write_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        bytes += n; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic): a byte buffer
        size -= static_cast<std::size_t>(n);
    }
}

void record(RunRecord::Kind kind, std::int32_t value, long rss = 0, bool left = false)
{
    RunRecord r;
    r.kind = kind;
    r.value = value;
    r.max_rss_kib = rss;
    r.left_running = left ? 1 : 0;
    write_all(report_fd, &r, sizeof r);
}

// The names in the working directory, sorted, at most a few hundred.
void report_files()
{
    DIR* dir = opendir(".");
    if (dir == nullptr) {
        return;
    }
    std::vector<std::string> names;
    // readdir_r is deprecated: readdir is safe on a stream of one's own.
    // cppcheck-suppress readdirCalled
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread here
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (name != "." && name != ".." && names.size() < 256) {
            names.emplace_back(name);
        }
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        record(RunRecord::file_left, static_cast<std::int32_t>(name.size()));
        write_all(report_fd, name.data(), name.size());
    }
}

[[noreturn]] void fail(int error)
{
    record(RunRecord::exec_failed, error);
    std::_Exit(127);
}

// Everything orphaned in the run comes to us: reaps it, until pid ends.
void wait_for(pid_t pid, int& status, long& rss)
{
    rusage usage{};
    while (true) {
        const pid_t ended = wait4(-1, &status, 0, &usage);
        if (ended == pid) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            fail(errno);
        }
    }
    rss = usage.ru_maxrss; // NOLINT(cppcoreguidelines-pro-type-union-access): the C library's
}

// Whether anything else of the run still runs; the ended are reaped.
bool anything_left()
{
    while (true) {
        int status = 0;
        const pid_t reaped = waitpid(-1, &status, WNOHANG);
        if (reaped <= 0) {
            return reaped == 0;
        }
    }
}

// Lowers a resource limit to bytes (0: leaves it), never above the hard
// limit we have; false, with errno, if it cannot be set.
bool lower(int resource, unsigned long long bytes)
{
    if (bytes == 0) {
        return true;
    }
    rlimit limit{};
    if (getrlimit(resource, &limit) < 0) {
        return false;
    }
    const auto cap = static_cast<rlim_t>(bytes);
    if (limit.rlim_max == RLIM_INFINITY || cap < limit.rlim_max) {
        limit.rlim_max = cap;
    }
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(resource, &limit) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is a C array
    if (argc == 2 && std::string_view(argv[1]) == "--probe") {
        return 0; // the runner asks whether it runs here at all
    }
    if (argc < 8) {
        return 127;
    }
    // NOLINTBEGIN(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is a C array
    report_fd = std::atoi(argv[1]);            // NOLINT(cert-err34-c): written by the runner
    const long processes = std::atol(argv[2]); // NOLINT(cert-err34-c): the same
    const auto data = std::strtoull(argv[3], nullptr, 10);
    const auto address_space = std::strtoull(argv[4], nullptr, 10);
    const bool keep_pwd = std::string_view(argv[5]) == "keep-pwd";
    const char* const exe = argv[6];
    char** const program_argv = argv + 7;
    // NOLINTEND(cppcoreguidelines-pro-bounds-pointer-arithmetic)
    // The program must not get the report pipe, nor read or trace us.
    if (fcntl(report_fd, F_SETFD, FD_CLOEXEC) < 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) < 0) {
        fail(errno);
    }
    if (processes > 0) {
        const auto cap = static_cast<rlim_t>(processes);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_NPROC, &limit) < 0) {
            fail(errno);
        }
    }
    // bwrap sets PWD; the environment the run was given may not have it.
    if (!keep_pwd && unsetenv("PWD") < 0) { // NOLINT(concurrency-mt-unsafe): one thread here
        fail(errno);
    }
    std::array<int, 2> exec_report{};
    if (pipe2(exec_report.data(), O_CLOEXEC) < 0) {
        fail(errno);
    }
    record(RunRecord::started, 0);
    const pid_t pid = fork();
    if (pid < 0) {
        fail(errno);
    }
    if (pid == 0) {
        // The program's own, after our start: a sanitizer in this helper
        // reserves more address space than any cap allows.
        if (!lower(RLIMIT_DATA, data) || !lower(RLIMIT_AS, address_space)) {
            const int error = errno;
            write_all(exec_report[1], &error, sizeof error);
            std::_Exit(127);
        }
        execve(exe, program_argv, environ);
        const int error = errno;
        write_all(exec_report[1], &error, sizeof error);
        std::_Exit(127);
    }
    close(exec_report[1]);
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(exec_report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(exec_report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        const std::string message = sign_check::cannot_run_message(exe, error);
        write_all(STDERR_FILENO, message.data(), message.size());
        record(RunRecord::exec_failed, error);
    }
    int status = 0;
    long rss = 0;
    wait_for(pid, status, rss);
    const bool left = anything_left();
    record(RunRecord::ended, status, rss, left);
    report_files();
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + WTERMSIG(status);
}
