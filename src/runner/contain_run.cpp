// The first process of a run, in the run's own namespaces: it makes the
// run's folders and /proc, starts the program, waits for it and everything
// it started, and says how it went; then, where the run left its folders
// as it found them, it takes the program's next run.

#include "child_process.hpp"
#include "contain.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace sign_check::contain {

namespace {

bool write_file(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write_all(fd, text);
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

// The flags that give a run its namespaces.
constexpr int run_namespaces = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC;

} // namespace

int map_ids(uid_t uid, gid_t gid)
{
    if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) < 0 ||
        !write_file("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/setgroups", "deny") ||
        !write_file("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        return errno != 0 ? errno : EPERM;
    }
    return 0;
}

pid_t fork_run()
{
    const long flags = run_namespaces | SIGCHLD;
#if defined(__s390__)
    const long pid = syscall(SYS_clone, 0L, flags, nullptr, nullptr, 0L); // stack first there
#else
    const long pid = syscall(SYS_clone, flags, 0L, nullptr, nullptr, 0L);
#endif
    return static_cast<pid_t>(pid);
}

namespace {

// Makes path and the directories it is in; those it made, outermost first,
// are added to made.
bool make_directories(const std::string& path, std::vector<std::string>* made = nullptr)
{
    const auto make = [made](const std::string& directory, mode_t mode) {
        if (mkdir(directory.c_str(), mode) == 0) {
            if (made != nullptr) {
                made->push_back(directory);
            }
            return true;
        }
        return errno == EEXIST;
    };
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        if (!make(path.substr(0, slash), 0755)) {
            return false;
        }
    }
    return make(path, 0700);
}

bool within(const std::string& path, const std::string& folder)
{
    return path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// Binds again at path what fd is (O_PATH), on a new mount point.
bool bind_again(int fd, const std::string& path)
{
    struct stat info {};
    if (fstat(fd, &info) < 0 || !make_directories(path.substr(0, path.rfind('/')))) {
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        if (mkdir(path.c_str(), 0700) < 0 && errno != EEXIST) {
            return false;
        }
    } else {
        const int made = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (made < 0) {
            return false;
        }
        close(made);
    }
    const std::string source = "/proc/self/fd/" + std::to_string(fd);
    return mount(source.c_str(), path.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// A /proc of the run's own.  Where bubblewrap has covered parts of its
// /proc (for root, to whom they would be writable), a new one may only be
// mounted as the sandbox's read-only copy of the system's is: read-only.
bool mount_proc(std::atomic<bool>* read_only)
{
    constexpr unsigned long flags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (read_only == nullptr || !read_only->load()) {
        if (mount("proc", "/proc", "proc", flags, nullptr) == 0) {
            return true;
        }
        if (errno != EPERM) {
            return false;
        }
        if (read_only != nullptr) {
            read_only->store(true);
        }
    }
    return mount("proc", "/proc", "proc", flags | MS_RDONLY, nullptr) == 0;
}

bool tmpfs(const Server& server, const std::string& where)
{
    const std::string options = "mode=0755,size=" + server.size +
                                ",nr_inodes=" + std::to_string(files_a_folder + 1); // and its root
    return mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

} // namespace

int make_folders(const Server& server)
{
    std::vector<std::pair<int, std::string>> hidden;
    for (const std::string& path : server.bound) {
        if (std::any_of(server.folders.begin(), server.folders.end(),
                        [&path](const std::string& folder) { return within(path, folder); })) {
            const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
            if (fd >= 0) {
                hidden.emplace_back(fd, path);
            }
        }
    }
    const bool made =
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        std::all_of(server.folders.begin(), server.folders.end(),
                    [&server](const std::string& folder) { return tmpfs(server, folder); }) &&
        std::all_of(hidden.begin(), hidden.end(),
                    [](const auto& entry) { return bind_again(entry.first, entry.second); }) &&
        mount_proc(server.proc_read_only);
    const int error = made ? 0 : errno;
    for (const auto& entry : hidden) {
        close(entry.first);
    }
    return error;
}

int place_directory(const Server& server, Directory& directory, const std::string& path)
{
    if (directory.path == path) {
        return 0;
    }
    std::vector<std::string> made;
    if (!make_directories(path, &made)) {
        return errno;
    }
    if (directory.path.empty()
            ? !tmpfs(server, path)
            : mount(directory.path.c_str(), path.c_str(), nullptr, MS_MOVE, nullptr) < 0) {
        return errno;
    }
    // What was made for the old place and does not hold the new one goes.
    std::vector<std::string> kept;
    for (auto old = directory.made.rbegin(); old != directory.made.rend(); ++old) {
        if (rmdir(old->c_str()) < 0) {
            kept.insert(kept.begin(), *old);
        }
    }
    kept.insert(kept.end(), made.begin(), made.end());
    directory = {path, std::move(kept)};
    return 0;
}

namespace {

// What the program is started with, made before vfork().
struct Exec {
    std::vector<char*> argv;
    std::vector<char*> env;

    explicit Exec(const RunRequest& run) : argv(pointers_to(run.argv)), env(pointers_to(run.env)) {}

    // execve()'s type; it only reads them.
    static std::vector<char*> pointers_to(const std::vector<std::string>& strings)
    {
        std::vector<char*> pointers(strings.size() + 1, nullptr);
        std::transform(strings.begin(), strings.end(), pointers.begin(),
                       [](const std::string& text) {
                           // NOLINTNEXTLINE(cppcoreguidelines-pro-type-const-cast)
                           return const_cast<char*>(text.c_str());
                       });
        return pointers;
    }
};

// The program's own process, after vfork(): its streams, a session of its
// own, its limits, the filter; then the program (with our bounding set, which
// has no capabilities left).  On
// failure, the errno to exec_report.  Async-signal-safe.
[[noreturn]] void become_program(const Server& server, const RunRequest& run, const Exec& exec,
                                 const std::array<int, 3>& fds, int exec_report) noexcept
{
    const auto failed = [exec_report]() {
        const int error = errno;
        std::array<char, sizeof error> bytes{};
        std::memcpy(bytes.data(), &error, sizeof error);
        write_all(exec_report, {bytes.data(), bytes.size()});
        _exit(127);
    };
    for (const int signal : {SIGPIPE, SIGCHLD}) {
        if (std::signal(signal, SIG_DFL) == SIG_ERR) {
            failed();
        }
    }
    if (setsid() < 0) {
        failed();
    }
    for (int target = 0; target < 3; ++target) {
        const int fd = fds.at(static_cast<std::size_t>(target));
        if (fd >= 0 ? dup2(fd, target) != target : close(target) < 0 && errno != EBADF) {
            failed();
        }
    }
    if (run.terminal && ioctl(STDIN_FILENO, TIOCSCTTY, 0) < 0) {
        failed();
    }
    syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    for (const RunRequest::Limit& limit : run.limits) {
        const rlimit value{static_cast<rlim_t>(limit.soft), static_cast<rlim_t>(limit.hard)};
        if (setrlimit(limit.resource, &value) < 0) {
            failed();
        }
    }
    if (!server.filter.empty()) {
        sock_fprog program{};
        program.len = static_cast<unsigned short>(server.filter.size());
        program.filter = const_cast<sock_filter*>(server.filter.data()); // NOLINT: only read
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) < 0) {
            failed();
        }
    }
    execve(run.exe.c_str(), exec.argv.data(), exec.env.data());
    failed();
    _exit(127); // not reached: failed() ends us
}

// vfork: no copy of the run's first process to make; the child only calls
// what is async-signal-safe, then execs.  A function of its own, so that
// nothing of the caller's lives across the vfork.
pid_t spawn_program(const Server& server, const RunRequest& run, const Exec& exec,
                    const std::array<int, 3>& fds, int exec_report) noexcept
{
    // cppcheck-suppress vforkCalled ; on purpose, as said above
    const pid_t pid = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        // NOLINTNEXTLINE(clang-analyzer-unix.Vfork)
        become_program(server, run, exec, fds, exec_report);
    }
    return pid;
}

// Everything orphaned in the run comes to us: reaps it, until pid ends.
// Each is looked at before it is reaped: what pid leaves comes to us as it
// ends, after it in our list of children, and must still be there to be
// seen once pid is reaped (a process that the hangup of the run's terminal
// kills as pid, its session's leader, ends, among them).
bool wait_for(pid_t pid, int& status, long& rss)
{
    while (true) {
        siginfo_t ended{};
        if (waitid(P_ALL, 0, &ended, WEXITED | WNOWAIT) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        rusage usage{};
        if (wait4(ended.si_pid, &status, 0, &usage) == pid) {
            rss =
                usage.ru_maxrss; // NOLINT(cppcoreguidelines-pro-type-union-access): the C library's
            return true;
        }
    }
}

// Whether anything else of the run still runs; the ended are reaped.
bool anything_else_running()
{
    while (true) {
        int status = 0;
        const pid_t reaped = waitpid(-1, &status, WNOHANG);
        if (reaped <= 0) {
            return reaped == 0;
        }
    }
}

// What pid left: anything of its process group (alive, or ended and not
// yet reaped), as the runner asks where there is no sandbox, or anything
// else of the run that still runs.  The ended are reaped.
bool anything_left(pid_t pid)
{
    return kill(-pid, 0) == 0 || anything_else_running();
}

// What a run's first process keeps from one run to the next, in the same
// namespaces.
struct Keeper {
    const Server* server = nullptr;
    int channel = -1; // to the server: where it says it is free, and gets the next run (-1: none)
    Directory directory;
    int self = -1; // a pidfd of its own, for the runner
    int nice = 0;
    // The folders as the runs find them, taken once for the directory's place.
    std::optional<Snapshot> found;
    int queues = -1; // the IPC namespace's message queues (see mount_queues())
};

[[noreturn]] void fail(int socket, int error)
{
    record(socket, RunRecord::exec_failed, error);
    std::_Exit(127);
}

// One run in the keeper's namespaces: the program started, waited for and
// reported, and everything it left ended.  Whether it left its folders as
// it found them.
bool serve_run(Keeper& k, const Run& r)
{
    const RunRequest& asked = r.request;
    const int socket = r.socket;
    const std::array<int, 3>& fds = r.fds;
    // A folder of the caller's, bound by bubblewrap, is used as it is.
    const bool moved = !asked.given_directory && (!k.found || k.directory.path != asked.directory);
    if (const int error =
            asked.given_directory ? 0 : place_directory(*k.server, k.directory, asked.directory);
        error != 0) {
        fail(socket, error);
    }
    // A run leaves the folders as they were found, or the namespaces go: as
    // the last run left them, they are still as they were first found.
    if (moved) {
        k.found = snapshot_of(k.server->folders, k.directory.path);
    }
    record(socket, RunRecord::started, 0, 0, false, {}, k.self);
    timespec since{};
    clock_gettime(CLOCK_REALTIME_COARSE, &since);
    std::array<int, 2> exec_report{};
    if (chdir(asked.directory.c_str()) < 0 || pipe2(exec_report.data(), O_CLOEXEC) < 0) {
        fail(socket, errno);
    }
    const Exec exec(asked);
    const pid_t pid = spawn_program(*k.server, asked, exec, fds, exec_report[1]);
    if (pid < 0) {
        fail(socket, errno);
    }
    close(exec_report[1]);
    // Its streams are the program's now: they end with it.
    for (const int fd : {fds[0], fds[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(exec_report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(exec_report[0]);
    if (got == static_cast<ssize_t>(sizeof error)) {
        const std::string message = sign_check::cannot_run_message(asked.name, error, asked.exe);
        if (fds[2] >= 0) {
            write_all(fds[2], message);
        }
        record(socket, RunRecord::exec_failed, error);
    }
    if (fds[2] >= 0) {
        close(fds[2]);
    }
    int status = 0;
    long rss = 0;
    if (!wait_for(pid, status, rss)) {
        fail(socket, errno);
    }
    const bool left = anything_left(pid);
    record(socket, RunRecord::ended, status, rss, left);
    report_files(socket);
    // What it left is ended here and reaped, each time something is, so
    // that nothing it starts meanwhile stays.
    do {
        kill(-1, SIGKILL);
    } while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR);
    if (chdir("/") < 0 || asked.given_directory) {
        return false;
    }
    return unchanged(*k.found, k.server->folders, k.directory.path, since);
}

// A mount of the IPC namespace's message queues, attached nowhere (the
// program cannot see it): what is in it, the runs have made.  -1: none
// can be made here.
int mount_queues()
{
#if defined(SYS_fsopen) && defined(SYS_fsconfig) && defined(SYS_fsmount)
    const long fs = syscall(SYS_fsopen, "mqueue", 1U /* FSOPEN_CLOEXEC */);
    if (fs < 0) {
        return -1;
    }
    long mounted = -1;
    if (syscall(SYS_fsconfig, fs, 6 /* FSCONFIG_CMD_CREATE */, nullptr, nullptr, 0) == 0) {
        mounted = syscall(SYS_fsmount, fs, 1U /* FSMOUNT_CLOEXEC */, 0U);
    }
    close(static_cast<int>(fs));
    return static_cast<int>(mounted);
#else
    return -1;
#endif
}

// Whether the IPC namespace holds a SysV message queue, semaphore set or
// shared memory segment, or it cannot be told: the kernel's counts of them,
// which any process may ask for (three calls; /proc/sysvipc's tables cost
// three files opened and their text made).
bool sysv_objects_left()
{
    msginfo messages{};
    seminfo semaphores{};
    shm_info memory{};
    // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the kernel's _INFO layouts
    return msgctl(0, MSG_INFO, reinterpret_cast<msqid_ds*>(&messages)) < 0 ||
           messages.msgpool != 0 || semctl(0, 0, SEM_INFO, &semaphores) < 0 ||
           semaphores.semusz != 0 ||
           shmctl(0, SHM_INFO, reinterpret_cast<shmid_ds*>(&memory)) < 0 || memory.used_ids != 0;
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
}

// Whether the runs have left an object in their IPC namespace (a SysV
// message queue, semaphore set or shared memory segment, a POSIX message
// queue), or it cannot be told.  What else the namespace holds, its
// limits, only a process with capabilities in it may change, and no
// program has any.
bool ipc_left(int queues)
{
    if (queues < 0) {
        return true;
    }
    const int fd = openat(queues, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return true;
    }
    const bool queued = !names_in(dir, 1).empty();
    closedir(dir);
    return queued || sysv_objects_left();
}

// The run's first process, once, in its new namespaces: ids, folders, a
// pidfd of itself, the cap on processes, and what the program must not do
// to it.  0, or the errno of what failed.
int set_up(Keeper& k, const RunRequest& run, uid_t uid, gid_t gid)
{
    if (std::signal(SIGCHLD, SIG_DFL) == SIG_ERR) {
        return errno;
    }
    if (const int error = map_ids(uid, gid); error != 0) {
        return error;
    }
    if (const int error = make_folders(*k.server); error != 0) {
        return error;
    }
    k.queues = mount_queues();
    // The runner signals the run through it: no pid to be taken by another.
    const long self = syscall(SYS_pidfd_open, getpid(), 0U);
    if (self < 0) {
        return errno;
    }
    k.self = static_cast<int>(self);
    if (run.processes > 0) {
        const auto cap = static_cast<rlim_t>(run.processes);
        const rlimit limit{cap, cap};
        if (setrlimit(RLIMIT_NPROC, &limit) < 0) {
            return errno;
        }
    }
    // Ours in the run's user namespace, and none of them the program's, even
    // as its root: the bounding set emptied once, here, and inherited by each
    // program's process (a call a capability, some 40, cost every run 30 us).
    // What we do with ours (mounts, a new IPC namespace) the set does not bound.
    for (int capability = 0; prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0; ++capability) {
    }
    // The program must not read or trace us.
    errno = 0;
    k.nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) < 0) {
        return errno;
    }
    return 0;
}

} // namespace

[[noreturn]] void keep(const Server& server, int channel, Run r, uid_t uid, gid_t gid)
{
    Keeper k{&server, channel, {}, -1, 0, {}, -1};
    const std::uint64_t processes = r.request.processes;
    if (const int error = set_up(k, r.request, uid, gid); error != 0) {
        fail(r.socket, error);
    }
    while (true) {
        if (!serve_run(k, r) || k.channel < 0) {
            // Closing its socket tells the runner that nothing of the run is
            // left but us on our way out: taking down the run's namespaces,
            // which takes a while (the mounts' copies), is not waited for.
            close(r.socket);
            std::_Exit(0);
        }
        // The runner lets go of the run first (its socket, and with it our
        // pidfd), so that nothing it does for this run reaches the next.
        shutdown(r.socket, SHUT_WR);
        char byte = 0;
        while (recv(r.socket, &byte, 1, 0) > 0 || errno == EINTR) {
        }
        close(r.socket);
        // SysV IPC and message queues: where the run left some, a fresh
        // namespace for the next.
        if (ipc_left(k.queues)) {
            if (k.queues >= 0) {
                close(k.queues);
            }
            if (unshare(CLONE_NEWIPC) < 0) {
                std::_Exit(0);
            }
            k.queues = mount_queues();
        }
        // Lowered for a run that kept computing: no start for the next.
        errno = 0;
        if (getpriority(PRIO_PROCESS, 0) != k.nice || errno != 0 || !write_all(k.channel, "f")) {
            std::_Exit(0);
        }
        auto received = receive(k.channel);
        if (!received) {
            std::_Exit(0);
        }
        std::optional<Run> next = run_from(received->bytes, received->passed);
        if (!next || next->request.processes != processes) {
            std::_Exit(0); // its socket closes with nothing said, as the server's own would
        }
        r = std::move(*next);
    }
}

} // namespace sign_check::contain
