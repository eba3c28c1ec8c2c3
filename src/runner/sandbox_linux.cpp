#include "sandbox.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#ifdef SIGN_CHECK_SECCOMP
#include <seccomp.h>
#endif
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

namespace sign_check::sandbox {
namespace {

// What a command writes, and how it ends: for probing bwrap, once.
struct Captured {
    int status = -1;
    std::string out;
};

Captured capture(const std::vector<std::string>& argv)
{
    Captured result;
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) < 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> strings = argv;
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(),
                   [](std::string& s) { return s.data(); });
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (rc == 0) {
        std::array<char, 4096> chunk{};
        for (ssize_t n = 0; (n = read(ends[0], chunk.data(), chunk.size())) != 0;) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            result.out.append(chunk.data(), static_cast<std::size_t>(n));
        }
        while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
        }
    }
    close(ends[0]);
    return result;
}

std::string first_line(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// sign-check-contain: named by SIGN_CHECK_CONTAIN (the test suite does), or
// beside the program that runs us, or where it is installed
// (libexec/sign-check beside bin).
std::string find_helper()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any run starts
    if (const char* named = std::getenv("SIGN_CHECK_CONTAIN"); named != nullptr && *named != 0) {
        return access(named, X_OK) == 0 ? named : "";
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return {};
    }
    const std::array<std::filesystem::path, 2> candidates = {
        self.parent_path() / "sign-check-contain",
        self.parent_path().parent_path() / "libexec" / "sign-check" / "sign-check-contain"};
    const auto* const found =
        std::find_if(candidates.begin(), candidates.end(), [](const std::filesystem::path& path) {
            return access(path.c_str(), X_OK) == 0;
        });
    return found == candidates.end() ? std::string() : found->string();
}

std::string find_bwrap()
{
    for (const char* path : {"/usr/bin/bwrap", "/bin/bwrap", "/usr/local/bin/bwrap"}) {
        if (access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// The denied calls, and the ioctls that push input into a terminal.
std::vector<unsigned char> build_filter()
{
#ifndef SIGN_CHECK_SECCOMP
    return {}; // built without libseccomp
#else
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) {
        return {};
    }
#if defined(__x86_64__) && !defined(__ILP32__)
    // 32-bit x86 programs run here natively: they get the same filter.
    seccomp_arch_add(ctx, SCMP_ARCH_X86);
#endif
    const auto deny = [ctx](const char* name, int error = EPERM) {
        const int number = seccomp_syscall_resolve_name(name);
        if (number != __NR_SCMP_ERROR) {
            seccomp_rule_add(ctx, SCMP_ACT_ERRNO(static_cast<std::uint32_t>(error)), number, 0);
        }
    };
    for (const char* name : denied_calls()) {
        deny(name);
    }
    // clone3's flags are behind a pointer, which a filter cannot read: the C
    // library falls back to clone when it is not there.
    deny("clone3", ENOSYS);
    // One argument, masked: denied where (argument & mask) == value.
    const auto deny_masked = [ctx](int call, unsigned arg, std::uint64_t mask,
                                   std::uint64_t value) {
        scmp_arg_cmp compare{};
        compare.arg = arg;
        compare.op = SCMP_CMP_MASKED_EQ;
        compare.datum_a = mask;
        compare.datum_b = value;
        seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EPERM), call, 1, &compare);
    };
    const std::uint64_t namespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                     CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;
    for (std::uint64_t flag = 1; flag != 0; flag <<= 1U) {
        if ((namespaces & flag) != 0) {
            deny_masked(SCMP_SYS(clone), 0, flag, flag);
        }
    }
    // Typing into a terminal.
    for (const unsigned long request :
         {static_cast<unsigned long>(TIOCSTI), static_cast<unsigned long>(TIOCLINUX)}) {
        deny_masked(SCMP_SYS(ioctl), 1, 0xFFFFFFFFU, request);
    }
    std::vector<unsigned char> bytes;
    const int fd = memfd_create("seccomp-filter", MFD_CLOEXEC);
    if (fd >= 0 && seccomp_export_bpf(ctx, fd) == 0 && lseek(fd, 0, SEEK_SET) == 0) {
        std::array<unsigned char, 4096> chunk{};
        for (ssize_t n = 0; (n = read(fd, chunk.data(), chunk.size())) > 0;) {
            bytes.insert(bytes.end(), chunk.begin(), std::next(chunk.begin(), n));
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    seccomp_release(ctx);
    return bytes;
#endif
}

// Whether this kernel takes a filter: in a child, so that we stay as we are.
bool kernel_takes_filters(const std::vector<unsigned char>& filter)
{
    if (filter.empty()) {
        return false;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        sock_fprog program{};
        program.len = static_cast<unsigned short>(filter.size() / sizeof(sock_filter));
        // The kernel's layout, which it only reads.
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast,cppcoreguidelines-pro-type-const-cast)
        program.filter = reinterpret_cast<sock_filter*>(const_cast<unsigned char*>(filter.data()));
        const bool ok = prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
                        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

int landlock_abi()
{
#ifdef SYS_landlock_create_ruleset
    const long abi = syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U /* VERSION */);
    return abi > 0 ? static_cast<int>(abi) : 0;
#else
    return 0;
#endif
}

Host probe()
{
    Host h;
    h.filter = build_filter();
    h.seccomp = kernel_takes_filters(h.filter);
    h.landlock_abi = landlock_abi();
    h.helper = find_helper();
    const std::string bwrap = find_bwrap();
    if (bwrap.empty()) {
        h.bwrap_missing = "bubblewrap (bwrap) is not installed";
        return h;
    }
    if (h.helper.empty()) {
        h.bwrap_missing = "sign-check-contain, which starts the program in the sandbox, is missing";
        return h;
    }
    h.bwrap_version = first_line(capture({bwrap, "--version"}).out);
    const std::string help = capture({bwrap, "--help"}).out;
    h.disable_userns = help.find("--disable-userns") != std::string::npos;
    h.tmpfs_size = help.find("--size") != std::string::npos;
    // A sandbox like a run's, around sign-check-contain doing nothing: it
    // must run there too (a cross-built one under an emulator does not).
    const Captured tried =
        capture({bwrap, "--unshare-all", "--unshare-user", "--die-with-parent", "--ro-bind", "/",
                 "/", "--dev", "/dev", "--proc", "/proc", "--", h.helper, "--probe"});
    if (!WIFEXITED(tried.status) || WEXITSTATUS(tried.status) != 0) {
        h.bwrap_missing = "bwrap cannot make a sandbox here: " +
                          (tried.out.empty() ? std::string("it fails") : first_line(tried.out));
        return h;
    }
    h.bwrap = bwrap;
    return h;
}

} // namespace

const Host& host()
{
    static const Host probed = probe();
    return probed;
}

// A build of ours under AddressSanitizer runs programs built as it is (the
// tests'), whose leak checker stops the world with ptrace: there, and only
// there, ptrace is let through, or every run would end in the leak
// checker's own error.  The run's pid namespace still keeps it inside.
#if defined(__SANITIZE_ADDRESS__)
#define SIGN_CHECK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SIGN_CHECK_SANITIZED 1
#endif
#endif

const std::vector<const char*>& denied_calls()
{
    static const std::vector<const char*> names = {
    // Other processes: ours to watch, not the run's.
#ifndef SIGN_CHECK_SANITIZED
        "ptrace",
#endif
        "process_vm_readv", "process_vm_writev", "pidfd_getfd", "kcmp", "process_madvise",
        // The kernel's less travelled ways in.
        "perf_event_open", "bpf", "userfaultfd", "io_uring_setup", "io_uring_enter",
        "io_uring_register", "keyctl", "add_key", "request_key", "fanotify_init",
        "open_by_handle_at", "name_to_handle_at", "lookup_dcookie",
        // New namespaces, and mounts.
        "unshare", "setns", "mount", "umount", "umount2", "pivot_root", "chroot", "move_mount",
        "open_tree", "fsopen", "fsconfig", "fsmount", "fspick", "mount_setattr",
        // The machine's own.
        "kexec_load", "kexec_file_load", "init_module", "finit_module", "delete_module", "reboot",
        "swapon", "swapoff", "acct", "quotactl", "quotactl_fd", "syslog", "vhangup", "iopl",
        "ioperm", "settimeofday", "clock_settime", "clock_adjtime", "adjtimex", "sethostname",
        "setdomainname", "uselib", "nfsservctl"};
    return names;
}

std::vector<std::string> bwrap_command(const Host& h, const Limits& limits,
                                       const std::vector<std::string>& program_argv,
                                       const std::string& exe, const std::string& directory,
                                       const std::vector<std::string>& env, int report_fd,
                                       int filter_fd)
{
    // bwrap sets PWD: the run gets it only if it was given it.
    const bool pwd_given = std::any_of(env.begin(), env.end(), [](const std::string& variable) {
        return variable.compare(0, 4, "PWD=") == 0;
    });
    // The namespaces one by one: a cgroup namespace would only cost time.
    std::vector<std::string> a = {
        h.bwrap,         "--unshare-user",    "--unshare-pid", "--unshare-net", "--unshare-ipc",
        "--unshare-uts", "--die-with-parent", "--as-pid-1",    "--cap-drop",    "ALL"};
    // The filter denies new namespaces already; without it, bwrap does.
    if (h.disable_userns && h.filter.empty()) {
        a.emplace_back("--disable-userns");
    }
    a.insert(a.end(), {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc"});
    const std::string size = std::to_string(std::max<std::uint64_t>(
        limits.file_size > 0 ? limits.file_size : 0, std::uint64_t{16} << 20U));
    const auto tmpfs = [&](const std::string& where) {
        if (h.tmpfs_size) {
            a.insert(a.end(), {"--size", size});
        }
        a.insert(a.end(), {"--tmpfs", where});
    };
    // Where a user keeps what is theirs, and the sockets of their session.
    std::vector<std::string> hidden = {"/tmp", "/var/tmp", "/dev/shm", "/run", "/home", "/root"};
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read only
    const char* const home_variable = std::getenv("HOME");
    if (const std::string_view home(home_variable != nullptr ? home_variable : "");
        home.size() > 1 && home.front() == '/' &&
        std::none_of(hidden.begin(), hidden.end(), [&home](const std::string& folder) {
            return home.compare(0, folder.size() + 1, folder + "/") == 0 || home == folder;
        })) {
        hidden.emplace_back(home); // not in a folder that is hidden anyway
    }
    for (const std::string& where : hidden) {
        struct stat info {};
        if (lstat(where.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            tmpfs(where);
        }
    }
    // A link cannot be a mount point (bwrap refuses to mount on one, and
    // /bin/sh, /usr/bin/c++ are links): what it leads to is bound, and run.
    const auto real = [](const std::string& what) {
        std::error_code error;
        const std::filesystem::path path = std::filesystem::weakly_canonical(what, error);
        return error || path.empty() ? what : path.string();
    };
    const auto bind = [&a, &real](const char* how, const std::string& what) {
        if (!what.empty()) {
            const std::string target = real(what);
            a.insert(a.end(), {how, target, target});
        }
    };
    bind("--ro-bind", h.helper);
    // What is not there, the run finds not there, and says so itself.
    bind("--ro-bind-try", exe);
    if (!limits.emulator.empty() && program_argv.size() > limits.emulator.size()) {
        bind("--ro-bind-try", program_argv[limits.emulator.size()]); // the program itself
    }
    for (const std::filesystem::path& path : limits.readable) {
        bind("--ro-bind", path.string());
    }
    bind("--bind", limits.writable.string());
    tmpfs(directory);
    a.insert(a.end(), {"--chdir", directory});
    if (!h.filter.empty()) {
        a.insert(a.end(), {"--seccomp", std::to_string(filter_fd)});
    }
    // The memory caps, data and address space (0: none), set by the helper.
    const std::uint64_t address_space = limits.emulator.empty() ? limits.memory : 0;
    a.insert(a.end(), {"--", h.helper, std::to_string(report_fd), std::to_string(limits.processes),
                       std::to_string(limits.memory), std::to_string(address_space),
                       pwd_given ? "keep-pwd" : "no-pwd", real(exe)});
    a.insert(a.end(), program_argv.begin(), program_argv.end());
    return a;
}

namespace {

// The kernel's Landlock interface, as <linux/landlock.h> has it in newer
// kernels than some build hosts': the ruleset's attributes, a rule for a
// path, and the rights.
struct RulesetAttr {
    std::uint64_t handled_access_fs;
    std::uint64_t handled_access_net;
    std::uint64_t scoped;
};
struct PathBeneathAttr {
    std::uint64_t allowed_access;
    std::int32_t parent_fd; // the kernel's is packed: it reads the first 12 bytes
};

constexpr std::uint64_t fs_execute = 1U << 0U;
constexpr std::uint64_t fs_write_file = 1U << 1U;
constexpr std::uint64_t fs_read_file = 1U << 2U;
constexpr std::uint64_t fs_read_dir = 1U << 3U;
constexpr std::uint64_t fs_ioctl_dev = 1U << 15U;
constexpr std::uint64_t net_bind_tcp = 1U << 0U;
constexpr std::uint64_t net_connect_tcp = 1U << 1U;
constexpr std::uint64_t scope_abstract_unix = 1U << 0U;
constexpr std::uint64_t scope_signal = 1U << 1U;
constexpr int landlock_rule_path_beneath = 1;

// The file system rights that each ABI knows: 13 in the first, then
// linking across folders, truncating, and device ioctls.
std::uint64_t fs_rights(int abi)
{
    const int bits = abi >= 5 ? 16 : abi >= 3 ? 15 : abi >= 2 ? 14 : 13;
    return (std::uint64_t{1} << static_cast<unsigned>(bits)) - 1;
}

bool allow(int ruleset, const std::string& path, std::uint64_t rights)
{
    const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode)) {
        rights &= fs_execute | fs_write_file | fs_read_file | (std::uint64_t{1} << 14U) |
                  fs_ioctl_dev; // what applies to a file
    }
    const PathBeneathAttr rule{rights, fd};
    const bool added =
        syscall(SYS_landlock_add_rule, ruleset, landlock_rule_path_beneath, &rule, 0) == 0;
    close(fd);
    return added;
}

} // namespace

int landlock_ruleset(const Host& host, const Limits& limits, const std::vector<std::string>& read,
                     const std::string& directory)
{
    const int abi = host.landlock_abi;
    if (abi < 1) {
        return -1;
    }
    const std::uint64_t all = fs_rights(abi);
    RulesetAttr attr{all, abi >= 4 ? net_bind_tcp | net_connect_tcp : 0,
                     abi >= 6 ? scope_abstract_unix | scope_signal : 0};
    const std::size_t size = abi >= 6   ? sizeof attr
                             : abi >= 4 ? 2 * sizeof(std::uint64_t)
                                        : sizeof(std::uint64_t);
    const long ruleset = syscall(SYS_landlock_create_ruleset, &attr, size, 0U);
    if (ruleset < 0) {
        return -1;
    }
    const int fd = static_cast<int>(ruleset);
    const std::uint64_t reading = fs_read_file | fs_read_dir | fs_execute;
    // The system, but not where users keep what is theirs.
    const std::vector<std::string> hidden = {"tmp", "home", "root", "run",   "var",
                                             "dev", "srv",  "mnt",  "media", "lost+found"};
    std::error_code error;
    for (std::filesystem::directory_iterator it("/", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (std::find(hidden.begin(), hidden.end(), name) == hidden.end()) {
            allow(fd, it->path().string(), reading);
        }
    }
    for (const char* system : {"/var/lib", "/var/cache", "/run/systemd/resolve"}) {
        allow(fd, system, reading);
    }
    // Devices to write to (/dev/null, the terminal), not /dev/shm.
    for (const char* device : {"/dev/null", "/dev/zero", "/dev/full", "/dev/tty", "/dev/urandom",
                               "/dev/random", "/dev/pts"}) {
        allow(fd, device, reading | fs_write_file | (abi >= 5 ? fs_ioctl_dev : 0));
    }
    for (const std::string& path : read) {
        allow(fd, path, reading);
    }
    for (const std::filesystem::path& path : limits.readable) {
        allow(fd, path.string(), reading);
    }
    allow(fd, directory, all);
    if (!limits.writable.empty()) {
        allow(fd, limits.writable.string(), all);
    }
    return fd;
}

int processes_in_group(int pgid)
{
    int count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int fd = open(("/proc/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        std::array<char, 512> buf{};
        const ssize_t n = read(fd, buf.data(), buf.size() - 1);
        close(fd);
        if (n <= 0) {
            continue;
        }
        // pid (comm) state ppid pgrp ...: comm may hold anything, so from its ')'.
        const std::string_view stat(buf.data(), static_cast<std::size_t>(n));
        const std::size_t after = stat.rfind(')');
        if (after == std::string_view::npos) {
            continue;
        }
        int ppid = 0;
        int group = 0;
        char state = 0;
        // NOLINTNEXTLINE(cert-err34-c,cppcoreguidelines-pro-type-vararg): fixed layout
        if (std::sscanf(std::string(stat.substr(after + 1)).c_str(), " %c %d %d", &state, &ppid,
                        &group) == 3 &&
            group == pgid && state != 'Z') {
            ++count;
        }
    }
    return count;
}

} // namespace sign_check::sandbox
