// sign-check-contain: the first process of a program's sandbox, which
// bubblewrap makes once for all the runs of that program, and which starts
// each run in namespaces of its own.
//
//   sign-check-contain --serve CONTROL_FD FILTER_FD TMPFS_BYTES FOLDER... -- BOUND...
//   sign-check-contain --probe      (exits 0: a run's namespaces can be made here)
//
// It reads the seccomp filter from FILTER_FD (-1: none) and says "ready" on
// CONTROL_FD; then each message there asks for a run (RunRequest, with the
// run's socket and streams), and it ends once the runner closes its end.
// A run gets its own user, mount, pid and IPC namespaces; a fresh tmpfs of
// TMPFS_BYTES on each FOLDER (the home folders, /tmp and the like) and on
// its working directory (unless that is a folder of the caller's, bound as
// it is, and then not kept for a next run), with what bubblewrap bound there (BOUND: the
// program, what it may read and write) bound again; its own /proc.  Its
// first process, which stays ours, caps the run's processes (RLIMIT_NPROC, set inside the run's own
// user namespace, counts that namespace's processes only), tells the runner it has started (with a
// pidfd of itself), starts the program, reaps whatever is orphaned to it, and once the program has
// ended says how (RunRecord), its peak memory, whether anything it started was still running, and
// what it left in its working directory.  Then it ends whatever else is left and reaps it.
//
// Where the run left its folders exactly as it found them (each entry, its
// mode, owner and times, and their free space), the first process keeps its
// namespaces for the program's next run: it lets the runner close the run's
// socket (and the pidfd with it), tells us it is free, and takes the next
// run we hand it, in a fresh IPC namespace, its working directory moved to
// the new run's path.  Otherwise, or once lowered for a busy run, it closes
// the run's socket, which tells the runner that nothing of the run is left,
// and ends, with its namespaces (a while later).  As that first process it
// gets no signal from inside the run that it does not handle, and it
// handles none.  The program gets its rlimits, no capabilities, no new
// privileges and the filter.

#include "run_report.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using sign_check::RunRecord;
using sign_check::RunRequest;

bool write_all(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes += n; // NOLINT(cppcoreguidelines-pro-bounds-pointer-arithmetic): a byte buffer
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// One message of bytes, with descriptors to pass (none, or a few): whether
// it went whole.
bool send_with(int socket, std::string_view bytes, const std::vector<int>& passed, int flags = 0)
{
    iovec part{const_cast<char*>(bytes.data()), bytes.size()}; // NOLINT: only read
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(4 * sizeof(int))> control{};
    if (!passed.empty() && passed.size() <= 4) {
        message.msg_control = control.data();
        message.msg_controllen = CMSG_SPACE(passed.size() * sizeof(int));
        if (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr) {
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(passed.size() * sizeof(int));
            std::memcpy(CMSG_DATA(header), passed.data(), passed.size() * sizeof(int));
        }
    }
    ssize_t sent = 0;
    do {
        sent = sendmsg(socket, &message, MSG_NOSIGNAL | flags);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

// One record on the run's socket, with what follows it (a file's name) and a
// descriptor to pass (-1: none), as one message.
void record(int socket, RunRecord::Kind kind, std::int32_t value, long rss = 0, bool left = false,
            std::string_view extra = {}, int passed = -1)
{
    RunRecord r;
    r.kind = kind;
    r.value = value;
    r.max_rss_kib = rss;
    r.left_running = left ? 1 : 0;
    std::string bytes(sizeof r, '\0');
    std::memcpy(bytes.data(), &r, sizeof r);
    bytes.append(extra);
    send_with(socket, bytes, passed >= 0 ? std::vector<int>{passed} : std::vector<int>{});
}

// The names in a folder but "." and "..": the first `most` that it gives,
// sorted.
std::vector<std::string> names_in(DIR* dir, std::size_t most)
{
    std::vector<std::string> names;
    // readdir_r is deprecated: readdir is safe on a stream of one's own.
    // cppcheck-suppress readdirCalled
    // NOLINTNEXTLINE(concurrency-mt-unsafe): one thread here
    while (const dirent* entry = readdir(dir)) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (names.size() >= most) {
            break;
        }
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The names in the working directory, sorted, at most a few hundred.
void report_files(int socket)
{
    DIR* dir = opendir(".");
    if (dir == nullptr) {
        return;
    }
    const std::vector<std::string> names = names_in(dir, 256);
    closedir(dir);
    for (const std::string& name : names) {
        record(socket, RunRecord::file_left, static_cast<std::int32_t>(name.size()), 0, false,
               name);
    }
}

bool write_file(const char* path, const std::string& text)
{
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write_all(fd, text.data(), text.size());
    if (fd >= 0) {
        close(fd);
    }
    return written;
}

// The flags that give a run its namespaces.
constexpr int run_namespaces = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC;

// In a run's new user namespace: our own user and group as they were, as its
// only ones (its /proc files are ours only while we are dumpable).  0, or the
// errno of what failed.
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

// fork(), with the run's new namespaces around the child, which is their
// first process: 0 there, its pid here, or -1 and errno.  The child goes on
// on our stack, as after fork(), where a sanitizer expects it.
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

struct Server {
    std::vector<std::string> folders;
    std::vector<std::string> bound;
    std::string size;
    std::vector<sock_filter> filter;
    // Set by the first run that finds a new /proc may only be read-only
    // here, and shared with the runs after it: the kernel logs each refusal.
    std::atomic<bool>* proc_read_only = nullptr;
};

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
    const std::string options = "mode=0755,size=" + server.size;
    return mount("tmpfs", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
}

// As the run's first process, in its namespaces: the fresh folders, what
// was bound in them bound again, and a /proc of its own.  0, or the errno of
// what failed.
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

// The working directory of a run, a fresh tmpfs of its own; and the
// directories made to hold it.
struct Directory {
    std::string path;
    std::vector<std::string> made;
};

// Puts the run's working directory at path: a fresh tmpfs the first time;
// after that, the one the runs before had (found empty, as it was made),
// moved there.  0, or the errno of what failed.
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
// own, its limits, no capabilities, the filter; then the program.  On
// failure, the errno to exec_report.  Async-signal-safe.
[[noreturn]] void become_program(const Server& server, const RunRequest& run, const Exec& exec,
                                 const std::array<int, 3>& fds, int exec_report) noexcept
{
    const auto failed = [exec_report]() {
        const int error = errno;
        write_all(exec_report, &error, sizeof error);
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
    // Ours in the run's user namespace, and none of them the program's, even
    // as its root.
    for (int capability = 0; prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) == 0; ++capability) {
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

using Buffer = std::array<char, std::size_t{1} << 20U>;

// Where a message is read into: static, so that only what a message fills
// is ever touched.
Buffer& buffer()
{
    static Buffer bytes;
    return bytes;
}

// One message and the descriptors that came with it; nothing once the
// other end has gone.
std::optional<std::pair<std::size_t, std::vector<int>>> receive(int socket)
{
    Buffer& bytes = buffer();
    iovec part{bytes.data(), bytes.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(4 * sizeof(int))> control_data{};
    message.msg_control = control_data.data();
    message.msg_controllen = control_data.size();
    ssize_t n = 0;
    do {
        n = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        return std::nullopt;
    }
    std::vector<int> passed;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
            const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd); // NOLINT
                passed.push_back(fd);
            }
        }
    }
    // What did not fit is no request of the runner's.
    const bool whole = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    return std::pair{whole ? static_cast<std::size_t>(n) : 0, std::move(passed)};
}

// A run as the runner asks for it: the request, the run's socket and the
// streams it gets.
struct Run {
    RunRequest request;
    int socket = -1;
    std::array<int, 3> fds{-1, -1, -1};
};

// The run that a message asks for, if it is one.
std::optional<Run> run_from(std::string_view bytes, const std::vector<int>& passed)
{
    std::optional<RunRequest> request = sign_check::decode(bytes);
    if (bytes.empty() || !request ||
        passed.size() != 1 + static_cast<std::size_t>(std::count(request->streams.begin(),
                                                                 request->streams.end(), true))) {
        return std::nullopt;
    }
    Run run{std::move(*request), passed.front(), {-1, -1, -1}};
    std::size_t next = 1;
    for (std::size_t i = 0; i < run.fds.size(); ++i) {
        if (run.request.streams.at(i)) {
            run.fds.at(i) = passed[next++];
        }
    }
    return run;
}

// What a run can change in its fresh folders, as it is at one moment: each
// entry there, what it is, its owner and times, and each folder's free
// space.  A run that leaves it all as it found it leaves nothing behind.
struct Snapshot {
    struct Entry {
        std::string path;
        std::array<long long, 13> fields{};
        std::string attributes; // a folder's: see attributes_of()

        bool operator==(const Entry& other) const
        {
            return path == other.path && fields == other.fields && attributes == other.attributes;
        }
    };
    std::vector<Entry> entries;
    std::vector<std::array<unsigned long long, 2>> free;
    bool whole = true; // false: there was more than is looked at

    bool operator==(const Snapshot& other) const
    {
        return whole && other.whole && entries == other.entries && free == other.free;
    }
};

// More than this, and the run made a lot: its namespaces are not used again.
constexpr std::size_t most_entries = 256;

// What is kept of an entry: where bound there, only which it is (what is
// bound there is not the run's to change); else what it is, its owner,
// size, links and times.
std::array<long long, 13> fields_of(const struct stat& info, bool ours)
{
    if (!ours) {
        return {static_cast<long long>(info.st_dev), static_cast<long long>(info.st_ino)};
    }
    return {static_cast<long long>(info.st_dev),
            static_cast<long long>(info.st_ino),
            static_cast<long long>(info.st_mode),
            static_cast<long long>(info.st_uid),
            static_cast<long long>(info.st_gid),
            static_cast<long long>(info.st_size),
            static_cast<long long>(info.st_nlink),
            info.st_atim.tv_sec,
            info.st_atim.tv_nsec,
            info.st_mtim.tv_sec,
            info.st_mtim.tv_nsec,
            info.st_ctim.tv_sec,
            info.st_ctim.tv_nsec};
}

// A folder's extended attributes (names and values, ACLs among them) and
// inode flags: changed within one tick of the file system's clock, they
// would leave its times as they were.  Nothing where they cannot be read.
std::optional<std::string> attributes_of(int fd)
{
    int flags = 0;
    std::string text = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? std::to_string(flags) : "-";
    const ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) {
        return size == 0 || errno == ENOTSUP ? std::optional(text) : std::nullopt;
    }
    std::string names(static_cast<std::size_t>(size), '\0');
    if (flistxattr(fd, names.data(), names.size()) != size) {
        return std::nullopt;
    }
    for (std::size_t at = 0; at < names.size();) {
        const std::size_t end = names.find('\0', at);
        if (end == std::string::npos) {
            return std::nullopt;
        }
        const std::string name = names.substr(at, end - at);
        at = end + 1;
        const ssize_t length = fgetxattr(fd, name.c_str(), nullptr, 0);
        std::string value(static_cast<std::size_t>(std::max<ssize_t>(length, 0)), '\0');
        if (length < 0 || fgetxattr(fd, name.c_str(), value.data(), value.size()) != length) {
            return std::nullopt;
        }
        text += ' ';
        text += name;
        text += '=';
        text += std::to_string(length);
        text += ':';
        text += value;
    }
    return text;
}

// What is in the folder that fd is open on (and is then closed), and in
// the folders in it, in the file system dev, without following a link or
// going into a mount; the folder's own entry (entries[at]) is taken once
// its names are read, whose reading may change its access time.
void look_into(int fd, std::size_t at, dev_t dev, Snapshot& snapshot)
{
    std::vector<std::pair<int, std::size_t>> pending{{fd, at}};
    while (!pending.empty()) {
        const auto [opened, own] = pending.back();
        pending.pop_back();
        DIR* dir = fdopendir(opened);
        if (dir == nullptr) {
            close(opened);
            snapshot.whole = false;
            continue;
        }
        const std::vector<std::string> names = names_in(dir, most_entries + 1);
        struct stat folder {};
        std::optional<std::string> attributes = attributes_of(dirfd(dir));
        if (fstat(dirfd(dir), &folder) < 0 || !attributes) {
            snapshot.whole = false;
        } else {
            snapshot.entries[own].fields = fields_of(folder, true);
            snapshot.entries[own].attributes = std::move(*attributes);
        }
        for (const std::string& name : names) {
            struct stat info {};
            if (snapshot.entries.size() >= most_entries ||
                fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) < 0) {
                snapshot.whole = false;
                break;
            }
            const bool ours = info.st_dev == dev;
            snapshot.entries.push_back(
                {snapshot.entries[own].path + "/" + name, fields_of(info, ours), {}});
            if (ours && S_ISDIR(info.st_mode)) {
                const int inner = openat(dirfd(dir), name.c_str(),
                                         O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (inner < 0) {
                    snapshot.whole = false;
                    break;
                }
                pending.emplace_back(inner, snapshot.entries.size() - 1);
            }
        }
        closedir(dir);
    }
}

Snapshot snapshot_of(const Server& server, const std::string& directory)
{
    Snapshot snapshot;
    std::vector<std::string> folders = server.folders;
    folders.push_back(directory);
    for (const std::string& folder : folders) {
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info {};
        struct statvfs space {};
        if (fd < 0 || fstat(fd, &info) < 0 || fstatvfs(fd, &space) < 0) {
            if (fd >= 0) {
                close(fd);
            }
            snapshot.whole = false;
            return snapshot;
        }
        snapshot.entries.push_back({folder, {}, {}});
        snapshot.free.push_back({space.f_bfree, space.f_ffree});
        look_into(fd, snapshot.entries.size() - 1, info.st_dev, snapshot);
    }
    return snapshot;
}

// What a run's first process keeps from one run to the next, in the same
// namespaces.
struct Keeper {
    const Server* server = nullptr;
    int channel = -1; // to the server: where it says it is free, and gets the next run (-1: none)
    Directory directory;
    int self = -1; // a pidfd of its own, for the runner
    int nice = 0;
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
    const RunRequest& run = r.request;
    const int socket = r.socket;
    const std::array<int, 3>& fds = r.fds;
    // A folder of the caller's, bound by bubblewrap, is used as it is.
    if (const int error =
            run.given_directory ? 0 : place_directory(*k.server, k.directory, run.directory);
        error != 0) {
        fail(socket, error);
    }
    const Snapshot before = snapshot_of(*k.server, k.directory.path);
    record(socket, RunRecord::started, 0, 0, false, {}, k.self);
    std::array<int, 2> exec_report{};
    if (chdir(run.directory.c_str()) < 0 || pipe2(exec_report.data(), O_CLOEXEC) < 0) {
        fail(socket, errno);
    }
    const Exec exec(run);
    const pid_t pid = spawn_program(*k.server, run, exec, fds, exec_report[1]);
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
        const std::string message = sign_check::cannot_run_message(run.name, error, run.exe);
        if (fds[2] >= 0) {
            write_all(fds[2], message.data(), message.size());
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
    if (chdir("/") < 0 || run.given_directory) {
        return false;
    }
    return before == snapshot_of(*k.server, k.directory.path);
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
    // The program must not read or trace us.
    errno = 0;
    k.nice = getpriority(PRIO_PROCESS, 0);
    if (errno != 0 || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) < 0 ||
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) < 0) {
        return errno;
    }
    return 0;
}

// The run's first process, in its new namespaces: runs r, and then, for as
// long as each run leaves nothing behind, the runs the server hands it.
[[noreturn]] void keep(Keeper k, Run r, uid_t uid, gid_t gid)
{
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
        // Lowered for a run that kept computing: no start for the next.
        errno = 0;
        if (getpriority(PRIO_PROCESS, 0) != k.nice || errno != 0 || !write_all(k.channel, "f", 1)) {
            std::_Exit(0);
        }
        auto received = receive(k.channel);
        if (!received) {
            std::_Exit(0);
        }
        std::optional<Run> next =
            run_from(std::string_view(buffer().data(), received->first), received->second);
        if (!next || next->request.processes != processes) {
            std::_Exit(0); // its socket closes with nothing said, as the server's own would
        }
        r = std::move(*next);
        // SysV IPC and message queues: the runs before may have left some.
        if (unshare(CLONE_NEWIPC) < 0) {
            fail(r.socket, errno);
        }
    }
}

// A run's first process that takes another run once it says it is free.
struct Kept {
    int channel = -1;
    std::uint64_t processes = 0;
    bool free = false;
};

// At most so many runs' first processes are kept, and so many of them
// free.
constexpr std::size_t most_kept = 16;
constexpr std::size_t most_free = 8;

// Starts a new run's first process for run.
void start_run(const Server& server, const Run& run, int control, std::vector<Kept>& kept)
{
    std::array<int, 2> ends{-1, -1};
    const bool keeping = kept.size() < most_kept &&
                         socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) == 0;
    // Ours as they are here: in there, unmapped, they are not.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t pid = fork_run();
    if (pid == 0) {
        close(control);
        for (const Kept& other : kept) {
            close(other.channel);
        }
        if (keeping) {
            close(ends[0]);
        }
        keep(Keeper{&server, keeping ? ends[1] : -1, {}, -1, 0}, run, uid, gid);
    }
    const int error = errno;
    if (keeping) {
        close(ends[1]);
        if (pid > 0) {
            kept.push_back({ends[0], run.request.processes, false});
        } else {
            close(ends[0]);
        }
    }
    if (pid < 0) {
        record(run.socket, RunRecord::exec_failed, error); // ours to try again
    }
}

// Takes one request and starts its run; false once the runner has gone.
bool serve_one(const Server& server, int control, std::vector<Kept>& kept)
{
    auto received = receive(control);
    if (!received) {
        return false;
    }
    const std::vector<int>& passed = received->second;
    const std::string_view bytes(buffer().data(), received->first);
    // A request we cannot take: its socket closes with nothing said, and
    // the runner reports that the sandbox failed it.
    if (const std::optional<Run> run = run_from(bytes, passed)) {
        const auto taker = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) {
            return !run->request.fresh && k.free && k.processes == run->request.processes &&
                   send_with(k.channel, bytes, passed, MSG_DONTWAIT);
        });
        if (taker != kept.end()) {
            taker->free = false;
        } else {
            start_run(server, *run, control, kept);
        }
    }
    for (const int fd : passed) {
        close(fd);
    }
    return true;
}

// What the kept first processes say: that they are free, or, at their
// end, nothing.  Each watched[i] is kept[i]'s channel.
void hear(std::vector<Kept>& kept, const std::vector<pollfd>& watched)
{
    for (std::size_t i = kept.size(); i-- > 0;) {
        if (watched[i].revents == 0) {
            continue;
        }
        char said = 0;
        const ssize_t n = recv(kept[i].channel, &said, 1, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (n == 1 &&
            static_cast<std::size_t>(std::count_if(
                kept.begin(), kept.end(), [](const Kept& k) { return k.free; })) < most_free) {
            kept[i].free = true;
            continue;
        }
        // Gone, or one free more than is needed: its channel closed, it ends.
        close(kept[i].channel);
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

int serve(int control, int filter_fd, Server server)
{
    if (filter_fd >= 0) {
        sock_filter instruction{};
        while (read(filter_fd, &instruction, sizeof instruction) ==
               static_cast<ssize_t>(sizeof instruction)) {
            server.filter.push_back(instruction);
        }
        close(filter_fd);
    }
    // The runs' first processes are ours to reap, and a run's socket that
    // has closed must not end us.
    if (std::signal(SIGCHLD, SIG_IGN) == SIG_ERR || std::signal(SIGPIPE, SIG_IGN) == SIG_ERR ||
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) < 0 || !write_all(control, "r", 1)) {
        return 1;
    }
    // Memory the runs' first processes share with us (see Server).
    void* shared = mmap(nullptr, sizeof(std::atomic<bool>), PROT_READ | PROT_WRITE,
                        // cppcheck-suppress invalidFunctionArg ; no file: MAP_ANONYMOUS takes -1
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared != MAP_FAILED) {
        server.proc_read_only = new (shared) std::atomic<bool>(false);
    }
    std::vector<Kept> kept;
    while (true) {
        std::vector<pollfd> watched(kept.size() + 1, pollfd{control, POLLIN, 0});
        std::transform(kept.begin(), kept.end(), watched.begin(), [](const Kept& k) {
            return pollfd{k.channel, POLLIN, 0};
        });
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        // Those now free first, for the request that may be waiting.
        const bool asked = watched.back().revents != 0;
        hear(kept, watched);
        if (asked && !serve_one(server, control, kept)) {
            return 0;
        }
    }
}

// "what: the reason", on standard output, for the runner's probe.
void say(const std::string& what, int error)
{
    const std::string said = what + ": " + sign_check::error_text(error) + "\n";
    write_all(STDOUT_FILENO, said.data(), said.size());
}

// A run's namespaces and folders, made to see that they can be: 0, or what
// failed.
int probe_run(uid_t uid, gid_t gid)
{
    Server server;
    server.folders = {"/tmp"};
    server.size = "65536";
    int error = map_ids(uid, gid);
    const char* what = "namespaces";
    if (error == 0) {
        Directory directory;
        error = make_folders(server);
        if (error == 0) {
            error = place_directory(server, directory, "/tmp/probe");
        }
        what = "folders";
    }
    if (error != 0) {
        say(std::string("cannot make a run's ") + what, error);
    }
    return error == 0 ? 0 : 1;
}

int probe()
{
    // Ours as they are here: in there, unmapped, they are not.
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t pid = fork_run();
    if (pid == 0) {
        std::_Exit(probe_run(uid, gid));
    }
    if (pid < 0) {
        say("cannot make a run's namespaces", errno);
        return 1;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv, argv + argc); // NOLINT: argv is a C array
    if (args.size() == 2 && args[1] == "--probe") {
        return probe();
    }
    const auto between = std::find(
        args.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(args.size()), 5),
        args.end(), std::string("--"));
    if (args.size() < 5 || args[1] != "--serve" || between == args.end()) {
        static_cast<void>(std::fputs(
            "usage: sign-check-contain --serve CONTROL_FD FILTER_FD TMPFS_BYTES FOLDER... "
            "-- BOUND...\n"
            "       sign-check-contain --probe\n",
            stderr));
        return 2;
    }
    Server server;
    server.size = args[4];
    server.folders.assign(args.begin() + 5, between);
    server.bound.assign(between + 1, args.end());
    return serve(std::atoi(args[2].c_str()), std::atoi(args[3].c_str()), // NOLINT(cert-err34-c)
                 std::move(server));
}
