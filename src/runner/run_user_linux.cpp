#include "run_user.hpp"

#include "child_process.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// Built with AddressSanitizer (GCC says so, clang answers __has_feature).
#if defined(__SANITIZE_ADDRESS__)
#define SIGN_CHECK_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIGN_CHECK_UNDER_ASAN 1
#endif
#endif

namespace sign_check::run_user {
namespace {

// 32-bit x86 has 16-bit ids behind the plain calls.
#ifdef SYS_setresuid32
constexpr long sys_setgroups = SYS_setgroups32;
constexpr long sys_setresgid = SYS_setresgid32;
constexpr long sys_setresuid = SYS_setresuid32;
constexpr long sys_setfsuid = SYS_setfsuid32;
constexpr long sys_setfsgid = SYS_setfsgid32;
#else
constexpr long sys_setgroups = SYS_setgroups;
constexpr long sys_setresgid = SYS_setresgid;
constexpr long sys_setresuid = SYS_setresuid;
constexpr long sys_setfsuid = SYS_setfsuid;
constexpr long sys_setfsgid = SYS_setfsgid;
#endif

// How many uids are looked at before giving up: far more than the runs that
// are ever at once, and than the checkers that may run beside us.
constexpr uid_t uids_tried = 4096;

// The lock on a uid: an abstract socket bound to a name of its own, which
// the kernel frees when we end, however we end.  -1: another holds it.
int lock_uid(uid_t uid)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = "sign-check-run-uid-" + std::to_string(uid);
    // The first byte stays 0: an abstract name, in no folder (the whole of
    // sun_path, the rest zeros).
    std::memcpy(&address.sun_path[1], name.data(), name.size());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool names_an_account(uid_t uid)
{
    passwd entry{};
    passwd* found = nullptr;
    std::array<char, 4096> buffer{};
    return getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr;
}

// Whether a process that has not ended runs as uid (its real, effective or
// saved uid; a zombie is one that has ended, waiting to be reaped).  From
// each process's status, which says it whatever the process made of its
// /proc entry's owner.
bool runs_as(uid_t uid)
{
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return true; // not known: taken
    }
    bool found = false;
    std::array<char, 4096> text{};
    // readdir is safe on a stream of one's own.
    // cppcheck-suppress readdirCalled
    // NOLINTNEXTLINE(concurrency-mt-unsafe)
    while (const dirent* entry = readdir(proc)) {
        if (found || entry->d_name[0] < '1' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string path = std::string(entry->d_name) + "/status";
        const int fd = openat(dirfd(proc), path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const ssize_t n = read(fd, text.data(), text.size() - 1);
        close(fd);
        if (n <= 0) {
            continue;
        }
        const std::string_view status(text.data(), static_cast<std::size_t>(n));
        const std::size_t state = status.find("\nState:\t");
        const std::size_t ids = status.find("\nUid:\t");
        if (state == std::string_view::npos || ids == std::string_view::npos ||
            status.substr(state + 8, 1) == "Z" || status.substr(state + 8, 1) == "X") {
            continue;
        }
        // Uid: real, effective, saved, file system.
        std::string_view rest = status.substr(ids + 6);
        rest = rest.substr(0, rest.find('\n'));
        const std::string wanted = std::to_string(uid);
        for (int field = 0; field < 3 && !found; ++field) {
            const std::size_t end = rest.find('\t');
            found = rest.substr(0, end) == wanted;
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    closedir(proc);
    return found;
}

// Whether this user namespace has uid (and the gid of the same number): in
// one that maps root alone, we cannot become anyone else.
bool mapped(uid_t uid)
{
    for (const char* map : {"/proc/self/uid_map", "/proc/self/gid_map"}) {
        std::ifstream ranges(map);
        bool found = false;
        for (unsigned long inside = 0, outside = 0, count = 0;
             !found && ranges >> inside >> outside >> count;) {
            found = uid >= inside && uid - inside < count;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// The uids leased before and given back, still locked: the next lease
// takes one of them without looking at the system again.
struct Pool {
    std::mutex mutex;
    std::vector<std::pair<uid_t, int>> free;
    uid_t next = first_uid();
};

Pool& pool()
{
    static Pool p;
    return p;
}

} // namespace

uid_t first_uid()
{
    static const uid_t first = [] {
        constexpr uid_t fallback = 1'900'000'000;
        // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any run starts
        const char* given = std::getenv("SIGN_CHECK_RUN_UIDS");
        if (given == nullptr || *given == 0) {
            return fallback;
        }
        char* end = nullptr;
        const unsigned long value = std::strtoul(given, &end, 10);
        constexpr unsigned long highest = 0xFFFFFFFEUL - uids_tried;
        return *end == 0 && value >= 65536 && value <= highest ? static_cast<uid_t>(value)
                                                               : fallback;
    }();
    return first;
}

bool in_use()
{
    static const bool root = geteuid() == 0;
    return root;
}

int become(uid_t uid, gid_t gid) noexcept
{
    if (syscall(sys_setgroups, 0, nullptr) < 0 || syscall(sys_setresgid, gid, gid, gid) < 0 ||
        syscall(sys_setresuid, uid, uid, uid) < 0) {
        return errno;
    }
    return 0;
}

// Raw calls, for this thread alone (the C library's would change every
// thread's); the gid first, while we may still change it.
namespace {

// Whether we have CAP_SYS_PTRACE (in our effective set), with which /proc
// shows us every process: then there is no need to read as another.
bool may_trace_all()
{
    static const bool may = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.compare(0, 7, "CapEff:") == 0) {
                constexpr unsigned sys_ptrace = 19;
                const std::string mask = line.substr(7);
                return ((std::strtoull(mask.c_str(), nullptr, 16) >> sys_ptrace) & 1U) != 0;
            }
        }
        return false;
    }();
    return may;
}

} // namespace

ReadingAs::ReadingAs(uid_t uid) noexcept
{
    if (uid != static_cast<uid_t>(-1) && in_use() && !may_trace_all()) {
        syscall(sys_setfsgid, uid); // the gid of the same number
        syscall(sys_setfsuid, uid);
        changed_ = true;
    }
}

ReadingAs::~ReadingAs()
{
    if (changed_) {
        syscall(sys_setfsuid, geteuid());
        syscall(sys_setfsgid, getegid());
    }
}

ActingAs::ActingAs(uid_t uid) noexcept : gid_(getegid())
{
    if (uid != static_cast<uid_t>(-1) && in_use()) {
        const long keep = -1; // the real and saved ids as they are
        // The gid of the same number first, while we may still change it.
        if (syscall(sys_setresgid, keep, uid, keep) == 0) {
            changed_gid_ = true;
            changed_ = syscall(sys_setresuid, keep, uid, keep) == 0;
        }
    }
}

ActingAs::~ActingAs()
{
    const long keep = -1;
    if (changed_) {
        syscall(sys_setresuid, keep, 0, keep); // root's again, by the saved uid
    }
    if (changed_gid_) {
        syscall(sys_setresgid, keep, gid_, keep);
    }
}

namespace {

// A process of the uid's own, which kill(-1) does not signal, signals every
// other: as root we would signal everything.  A process that was forking
// is either signalled or left unforked.  A function of its own, so that
// nothing of the caller's lives across the vfork.
void kill_all_as(uid_t uid, gid_t gid) noexcept
{
    // cppcheck-suppress vforkCalled ; only async-signal-safe calls in the child
    const pid_t pid = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        // NOLINTNEXTLINE(clang-analyzer-unix.Vfork): async-signal-safe calls, then _exit
        _exit(become(uid, gid) == 0 && ::kill(-1, SIGKILL) == 0 ? 0 : 1);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Whether the kernel counts no process of the uid as its real one, ended or
// not (in whatever user namespace below ours): a process of the uid, let
// two, can fork.  Without reading every process's status, which on a busy
// machine takes tens of milliseconds.  False where it cannot tell.
bool none_counted(uid_t uid, gid_t gid) noexcept
{
    // cppcheck-suppress vforkCalled ; only async-signal-safe calls in the child
    const pid_t pid = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (pid == 0) {
        // NOLINTBEGIN(clang-analyzer-unix.Vfork): async-signal-safe calls, then _exit
        const rlimit two{2, 2};
        if (become(uid, gid) != 0 || setrlimit(RLIMIT_NPROC, &two) != 0) {
            _exit(1);
        }
#ifndef SIGN_CHECK_UNDER_ASAN
        // vfork() again: the cap is the kernel's count at any new process,
        // and a fork would copy all of our memory's mappings to learn it.
        // cppcheck-suppress vforkCalled ; it only ends
        const pid_t child = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
        if (child == 0) {
            _exit(0);
        }
#else
        // AddressSanitizer keeps the return of a vfork() in memory, which a
        // vfork() inside it overwrites: a raw fork (the C library's runs its
        // handlers, in our memory).
#if defined(__s390__)
        const long child = syscall(SYS_clone, 0L, SIGCHLD, nullptr, nullptr, 0L); // stack first
#else
        const long child = syscall(SYS_clone, SIGCHLD, 0L, nullptr, nullptr, 0L);
#endif
        if (child == 0) {
            syscall(SYS_exit_group, 0);
        }
#endif
        int status = 0;
        while (child > 0 && waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
        }
        _exit(child > 0 ? 0 : 1);
        // NOLINTEND(clang-analyzer-unix.Vfork)
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

bool Lease::end_all() const noexcept
{
    // (What has the uid as its effective or saved one only, a program of
    // root's made so; none of ours starts one.)
    if (none_counted(uid_, gid())) {
        return false;
    }
    bool found = false;
    for (int round = 0; round < 100 && runs_as(uid_); ++round) {
        found = true;
        if (round > 0) {
            // What was killed has yet to be taken down.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        kill_all_as(uid_, gid());
    }
    return found;
}

namespace {

// The uids leased now.
struct Leased {
    std::mutex mutex;
    std::vector<uid_t> uids;
};

Leased& leased()
{
    static Leased l;
    return l;
}

} // namespace

Lease::Lease(uid_t uid, int lock) : uid_(uid), lock_(lock)
{
    Leased& l = leased();
    const std::lock_guard<std::mutex> guard(l.mutex);
    l.uids.push_back(uid);
}

void end_every_lease() noexcept
{
    Leased& l = leased();
    // Not released: no lease is given back, or taken, after this.
    l.mutex.lock();
    for (const uid_t uid : l.uids) {
        kill_all_as(uid, uid); // the gid of the same number
    }
}

bool is_running(pid_t pid) noexcept
{
    std::array<char, 64> path{};
    std::array<char, 512> text{};
    static_cast<void>(
        std::snprintf(path.data(), path.size(), "/proc/%ld/stat", static_cast<long>(pid)));
    const int fd = open(path.data(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const ssize_t n = read(fd, text.data(), text.size() - 1);
    close(fd);
    // "PID (NAME) STATE ...": the state after the name's last ')'.
    const std::string_view stat(text.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    const std::size_t end = stat.rfind(')');
    return end != std::string_view::npos && end + 2 < stat.size() && stat[end + 2] != 'Z' &&
           stat[end + 2] != 'X';
}

Lease::~Lease()
{
    {
        Leased& l = leased();
        const std::lock_guard<std::mutex> guard(l.mutex);
        l.uids.erase(std::remove(l.uids.begin(), l.uids.end(), uid_), l.uids.end());
    }
    static_cast<void>(end_all());
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.free.emplace_back(uid_, lock_);
}

std::shared_ptr<Lease> lease(std::string& error)
{
    Pool& p = pool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    if (!p.free.empty()) {
        const auto [uid, fd] = p.free.back();
        p.free.pop_back();
        return std::make_shared<Lease>(uid, fd);
    }
    for (; p.next - first_uid() < uids_tried; ++p.next) {
        const uid_t uid = p.next;
        if (!mapped(uid)) {
            error = "uid " + std::to_string(uid) +
                    " is not mapped in this user namespace, so no run can be given a uid of its "
                    "own here";
            return nullptr;
        }
        if (names_an_account(uid)) {
            continue;
        }
        const int fd = lock_uid(uid);
        if (fd < 0) {
            continue;
        }
        // Where the kernel counts no process of it, none runs as it (see
        // end_all()), without a read of every process's status: some 300
        // here, once for each checker.
        if (!none_counted(uid, static_cast<gid_t>(uid)) && runs_as(uid)) {
            close(fd);
            continue;
        }
        ++p.next;
        return std::make_shared<Lease>(uid, fd);
    }
    error = "no free uid from " + std::to_string(first_uid()) + " to " +
            std::to_string(first_uid() + uids_tried - 1) + " to run it as";
    return nullptr;
}

const std::string& unavailable()
{
    static const std::string why = [] {
        std::string error;
        if (in_use()) {
            lease(error); // and given back at once
        }
        return error;
    }();
    return why;
}

namespace {

void give(const std::string& path, uid_t uid, gid_t gid)
{
    if (path.empty()) {
        return;
    }
    lchown(path.c_str(), uid, gid);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        lchown(it->path().c_str(), uid, gid);
    }
}

} // namespace

void hand_over(const std::string& path, const Lease& lease)
{
    give(path, lease.uid(), lease.gid());
}

void take_back(const std::string& path)
{
    give(path, geteuid(), getegid());
}

namespace {

bool others_reach(const std::filesystem::path& file)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(file, error);
    if (error) {
        return false;
    }
    struct stat info {};
    if (stat(real.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & S_IROTH) == 0 ||
        ((info.st_mode & (S_IXUSR | S_IXGRP)) != 0 && (info.st_mode & S_IXOTH) == 0)) {
        return false;
    }
    for (std::filesystem::path folder = real.parent_path();; folder = folder.parent_path()) {
        if (stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
            return false;
        }
        if (folder == folder.root_path()) {
            return true;
        }
    }
}

// The copies made, by what they are of; and their folder.
struct Copies {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> made; // key, copy
    std::unique_ptr<ScratchDirectory> folder;
    unsigned count = 0;
};

Copies& copies()
{
    static Copies c;
    return c;
}

// Copies what in is to a new file at path, with mode; 0, or the error.
int copy_to(int in, const std::string& path, mode_t mode)
{
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        return errno;
    }
    int error = 0;
    std::array<char, 65536> chunk{};
    for (ssize_t n = 0; error == 0 && (n = read(in, chunk.data(), chunk.size())) != 0;) {
        if (n < 0) {
            error = errno == EINTR ? 0 : errno;
            continue;
        }
        for (ssize_t done = 0; error == 0 && done < n;) {
            const ssize_t wrote = write(out, &chunk.at(static_cast<std::size_t>(done)),
                                        static_cast<std::size_t>(n - done));
            error = wrote < 0 && errno != EINTR ? errno : 0;
            done += wrote > 0 ? wrote : 0;
        }
    }
    // The mode as asked, whatever our umask took of it.
    if (close(out) < 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && chmod(path.c_str(), mode) < 0) {
        error = errno;
    }
    return error;
}

} // namespace

std::string reachable(const std::string& path, int& error)
{
    error = 0;
    if (others_reach(path)) {
        return path;
    }
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (in < 0 || fstat(in, &info) != 0 || !S_ISREG(info.st_mode)) {
        // Not ours to copy: it fails to start as it would have.
        error = in < 0 ? errno : 0;
        if (in >= 0) {
            close(in);
        }
        return path;
    }
    const std::string key = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino) + ":" +
                            std::to_string(info.st_size) + ":" +
                            std::to_string(info.st_mtim.tv_sec) + "." +
                            std::to_string(info.st_mtim.tv_nsec);
    Copies& c = copies();
    const std::lock_guard<std::mutex> lock(c.mutex);
    for (const auto& [of, copy] : c.made) {
        if (of == key) {
            close(in);
            return copy;
        }
    }
    try {
        if (!c.folder) {
            c.folder = std::make_unique<ScratchDirectory>();
            std::filesystem::permissions(c.folder->path(), std::filesystem::perms::owner_all |
                                                               std::filesystem::perms::others_exec);
        }
        // A folder of its own, so that it keeps its name.
        const std::filesystem::path folder = c.folder->path() / std::to_string(++c.count);
        std::filesystem::create_directory(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::others_exec);
        std::string copy = (folder / std::filesystem::path(path).filename()).string();
        const bool program = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
        error = copy_to(in, copy, program ? 0755 : 0644);
        close(in);
        if (error != 0) {
            return path;
        }
        c.made.emplace_back(key, copy);
        return copy;
    } catch (const std::exception&) {
        close(in);
        error = EIO;
        return path;
    }
}

std::string description(bool each_program)
{
    return std::string(each_program ? "each program's runs as a uid of their own"
                                    : "each run as a uid of its own") +
           " (from " + std::to_string(first_uid()) + ") with no groups";
}

} // namespace sign_check::run_user
