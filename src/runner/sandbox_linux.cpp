#include "sandbox.hpp"

#include "run_report.hpp"
#include "run_user.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <pthread.h>
#include <sched.h>
#ifdef SIGN_CHECK_SECCOMP
#include <seccomp.h>
#endif
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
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

void close_all(const std::vector<int>& fds)
{
    for (const int fd : fds) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

// In the child after vfork(): the descriptors at 0 up (null where -1), the
// user, then argv[0]; the error on report if it fails.  Async-signal-safe.
[[noreturn]] void become(const std::vector<int>& fds, int null, const run_user::Lease* user,
                         const std::vector<char*>& argv, int report) noexcept
{
    int error = 0;
    sigset_t none;
    sigemptyset(&none);
    if (pthread_sigmask(SIG_SETMASK, &none, nullptr) != 0) { // ours for a thread of our own
        error = EINVAL;
    }
    for (std::size_t i = 0; i < fds.size() && error == 0; ++i) {
        const int target = static_cast<int>(i);
        if (dup2(fds[i] >= 0 ? fds[i] : null, target) != target) {
            error = errno;
        }
    }
    if (error == 0 && user != nullptr) {
        error = run_user::become(user->uid(), user->gid());
    }
    if (error == 0) {
        execve(argv.front(), argv.data(), environ);
        error = errno;
    }
    static_cast<void>(write(report, &error, sizeof error));
    _exit(127);
}

// Starts argv[0] with these descriptors at 0 up (-1: /dev/null there), as
// user where there is one: 0, or the error.
int launch(const std::vector<std::string>& argv, const std::vector<int>& fds,
           const run_user::Lease* user, pid_t& pid)
{
    std::vector<std::string> strings = argv;
    std::vector<char*> pointers(strings.size() + 1, nullptr);
    std::transform(strings.begin(), strings.end(), pointers.begin(),
                   [](std::string& s) { return s.data(); });
    // Out of the way of the numbers they go to, or one would land on
    // another's before it is moved.
    std::vector<int> high(fds.size(), -1);
    std::transform(fds.begin(), fds.end(), high.begin(),
                   [](int fd) { return fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 10) : -1; });
    std::array<int, 2> report{-1, -1};
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || pipe2(report.data(), O_CLOEXEC) < 0) {
        const int error = errno;
        close_all(high);
        close_all({null});
        return error;
    }
    // cppcheck-suppress vforkCalled ; only async-signal-safe calls in the child
    const pid_t child = vfork(); // NOLINT(clang-analyzer-security.insecureAPI.vfork)
    if (child == 0) {
        // NOLINTNEXTLINE(clang-analyzer-unix.Vfork)
        become(high, null, user, pointers, report[1]);
    }
    pid = child;
    const int forked = pid < 0 ? errno : 0;
    close(report[1]);
    int error = 0;
    ssize_t n = 0;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close_all({report[0], null});
    close_all(high);
    if (forked != 0 || n != static_cast<ssize_t>(sizeof error) || error == 0) {
        return forked;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
    return error;
}

Captured capture(const std::vector<std::string>& argv, const run_user::Lease* user = nullptr)
{
    Captured result;
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) < 0) {
        return result;
    }
    pid_t pid = -1;
    const int rc = launch(argv, {-1, ends[1], ends[1]}, user, pid);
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

// bubblewrap and the options of every sandbox of ours: the namespaces one by
// one (a cgroup namespace would only cost time), no capabilities.  Each run
// gets user, mount, pid and IPC namespaces of its own inside.
// (Where we are root, bubblewrap runs as a user of its own: never as root.)
std::vector<std::string> base_command(const std::string& bwrap)
{
    return {bwrap,           "--unshare-user", "--unshare-pid",
            "--unshare-net", "--unshare-ipc",  "--unshare-uts",
            "--as-pid-1",    "--cap-drop",     "ALL"};
}

// What every program needs to start: the loader, the shared libraries and
// the loader's cache, read-only; a link (as /lib is to usr/lib on a merged
// /usr) stays a link.
// A compiler's toolchain (toolchain): /usr and /etc, and the top
// folders of programs and libraries, whether links or not.
const std::vector<const char*>& system_view(bool toolchain)
{
    static const std::vector<const char*> libraries = {"/usr/lib",
                                                       "/usr/lib32",
                                                       "/usr/lib64",
                                                       "/usr/libx32",
                                                       "/lib",
                                                       "/lib32",
                                                       "/lib64",
                                                       "/libx32",
                                                       "/etc/ld.so.cache",
                                                       "/etc/ld.so.conf",
                                                       "/etc/ld.so.conf.d",
                                                       "/bin",
                                                       "/sbin"};
    static const std::vector<const char*> tools = {"/usr", "/etc",   "/bin",   "/sbin",
                                                   "/lib", "/lib32", "/lib64", "/libx32"};
    return toolchain ? tools : libraries;
}

void add_libraries(std::vector<std::string>& a, bool toolchain = false)
{
    for (const char* path : system_view(toolchain)) {
        struct stat info {};
        if (lstat(path, &info) != 0) {
            continue;
        }
        if (!toolchain && !S_ISLNK(info.st_mode) &&
            (std::string_view(path) == "/bin" || std::string_view(path) == "/sbin")) {
            continue; // only the link that a merged /usr has, to where bound programs are
        }
        std::error_code error;
        const std::filesystem::path target =
            S_ISLNK(info.st_mode) ? std::filesystem::read_symlink(path, error) : "";
        if (!target.empty()) {
            a.insert(a.end(), {"--symlink", target.string(), path});
        } else if (!S_ISLNK(info.st_mode)) {
            a.insert(a.end(), {"--ro-bind", path, path});
        }
    }
}

// The links on the way from path to the file it names, each as its folder
// (links resolved) holds it: bound as links, so that the file, bound where
// it really is, is found by the path as given (/bin/sh, by way of /usr/bin/sh,
// is /usr/bin/dash).
void add_links_to(std::vector<std::string>& a, const std::string& path)
{
    std::error_code error;
    std::filesystem::path at = std::filesystem::path(path);
    for (int step = 0; step < 8 && at.is_absolute(); ++step) {
        const std::filesystem::path folder =
            std::filesystem::weakly_canonical(at.parent_path(), error);
        if (error) {
            return;
        }
        at = folder / at.filename();
        struct stat info {};
        if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            return;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) {
            return;
        }
        a.insert(a.end(), {"--symlink", target.string(), at.string()});
        at = target.is_absolute() ? target : folder / target;
    }
}

// The interpreters a script names on its #! line: the one named, and what
// env would start (looked up as the run's PATH does).  None for a program.
std::vector<std::string> interpreters_of(const std::string& file)
{
    std::array<char, 256> head{};
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    const ssize_t n = fd >= 0 ? read(fd, head.data(), head.size()) : -1;
    if (fd >= 0) {
        close(fd);
    }
    const std::string_view text(head.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
    if (text.substr(0, 2) != "#!") {
        return {};
    }
    std::string_view line = text.substr(2, text.find('\n') - 2);
    std::vector<std::string> words;
    while (words.size() < 2) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string_view::npos) {
            break;
        }
        line.remove_prefix(start);
        const std::size_t end = line.find_first_of(" \t");
        words.emplace_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    std::vector<std::string> found;
    if (words.empty() || words.front().front() != '/') {
        return found;
    }
    found.push_back(words.front());
    if (std::filesystem::path(words.front()).filename() == "env" && words.size() == 2) {
        for (const char* folder : {"/usr/bin/", "/bin/"}) {
            const std::string candidate = folder + words[1];
            if (access(candidate.c_str(), X_OK) == 0) {
                found.push_back(candidate);
                break;
            }
        }
    }
    return found;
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

// What a link leads to: bwrap cannot mount on a link (and /bin/sh, /usr/bin/c++
// are links), so what it leads to is bound.
std::string real_path(const std::string& what)
{
    std::error_code error;
    const std::filesystem::path path = std::filesystem::weakly_canonical(what, error);
    return error || path.empty() ? what : path.string();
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

// The denied calls, and the ioctls that push input into a terminal; for
// programs of every architecture that runs here natively, or only ours.
std::vector<unsigned char> build_filter([[maybe_unused]] bool every_architecture)
{
#ifndef SIGN_CHECK_SECCOMP
    return {}; // built without libseccomp
#else
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (ctx == nullptr) {
        return {};
    }
    // A binary tree of the calls rather than a list: the kernel runs the
    // filter through for every call number when it is loaded, for each
    // program started, and a list costs twice the time there.
    seccomp_attr_set(ctx, SCMP_FLTATR_CTL_OPTIMIZE, 2);
    // A call of an architecture the filter does not know ends the program,
    // not just the thread that made it.
    seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
#if defined(__x86_64__) && !defined(__ILP32__)
    // 32-bit x86 programs run here natively: they get the same filter.
    if (every_architecture) {
        seccomp_arch_add(ctx, SCMP_ARCH_X86);
    }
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

#if defined(SIGN_CHECK_SECCOMP) && defined(__x86_64__) && !defined(__ILP32__)
// What the filter for our own architecture does with a call, by its number.
enum class Verdict : std::uint8_t { allow, deny, missing, clone, ioctl, kill };

// Numbers first to last that get the same verdict.
struct Span {
    std::uint32_t first;
    std::uint32_t last;
    Verdict verdict;
};

// The denied calls as spans, and the calls allowed between them: every call
// number from 0 up.  The numbers of the other ABI that runs on x86-64 (x32,
// from 0x40000000) end the program, as a call of another architecture does.
std::vector<Span> spans_of_calls()
{
    std::vector<std::pair<std::uint32_t, Verdict>> special;
    const auto add = [&special](const char* name, Verdict verdict) {
        if (const int number = seccomp_syscall_resolve_name(name); number >= 0) {
            special.emplace_back(static_cast<std::uint32_t>(number), verdict);
        }
    };
    for (const char* name : denied_calls()) {
        add(name, Verdict::deny);
    }
    add("clone3", Verdict::missing);
    add("clone", Verdict::clone);
    add("ioctl", Verdict::ioctl);
    std::sort(special.begin(), special.end());
    std::vector<Span> spans;
    const auto extend = [&spans](std::uint32_t first, std::uint32_t last, Verdict verdict) {
        if (!spans.empty() && spans.back().verdict == verdict && spans.back().last + 1 == first) {
            spans.back().last = last;
        } else {
            spans.push_back({first, last, verdict});
        }
    };
    std::uint32_t next = 0;
    for (const auto& [number, verdict] : special) {
        if (number > next) {
            extend(next, number - 1, Verdict::allow);
        }
        extend(number, number, verdict);
        next = number + 1;
    }
    constexpr std::uint32_t x32 = 0x40000000U;
    extend(next, x32 - 1, Verdict::allow);
    extend(x32, 0xFFFFFFFEU, Verdict::kill);
    extend(0xFFFFFFFFU, 0xFFFFFFFFU, Verdict::allow); // -1, no call: as libseccomp lets it by
    return spans;
}

sock_filter statement(std::uint16_t code, std::uint32_t k)
{
    return {code, 0, 0, k};
}

// Where a call's arguments are, in what the filter reads (the low half, on
// a little-endian machine).
constexpr std::uint32_t argument(std::size_t n)
{
    return static_cast<std::uint32_t>(offsetof(seccomp_data, args) + n * sizeof(std::uint64_t));
}

// The filter's code as it is written: each jump to a verdict's code, which
// comes last, one for each verdict, is filled in once that code is there.
struct Code {
    std::vector<sock_filter> instructions;
    struct Jump {
        std::size_t from;
        bool taken; // jt, else jf
        Verdict to;
    };
    std::vector<Jump> jumps;

    void jump(bool taken, Verdict to) { jumps.push_back({instructions.size() - 1, taken, to}); }
};

// A binary search of the spans (two or more) on the call number: at each
// step the spans halved, each half a jump to its verdict where it is one
// span, else searched in turn, the lower half next.  False where a jump is
// too long for an instruction.
bool search(const std::vector<Span>& spans, Code& code)
{
    struct Half {
        std::size_t from;
        std::size_t to;
        std::size_t jump; // the step whose test leads here when it holds, or none
    };
    constexpr std::size_t none = ~std::size_t{0};
    std::vector<Half> pending = {{0, spans.size(), none}};
    while (!pending.empty()) {
        const Half half = pending.back();
        pending.pop_back();
        const std::size_t at = code.instructions.size();
        if (half.jump != none) {
            const std::size_t over = at - half.jump - 1;
            if (over > 255) {
                return false;
            }
            code.instructions[half.jump].jt = static_cast<std::uint8_t>(over);
        }
        const std::size_t middle = half.from + (half.to - half.from) / 2;
        code.instructions.push_back({BPF_JMP | BPF_JGE | BPF_K, 0, 0, spans[middle].first});
        if (half.to - middle == 1) {
            code.jump(true, spans[middle].verdict);
        } else {
            pending.push_back({middle, half.to, at});
        }
        if (middle - half.from == 1) {
            code.jump(false, spans[half.from].verdict);
        } else {
            pending.push_back({half.from, middle, none}); // the next step
        }
    }
    return true;
}

// Each verdict's code, and the jumps to it: false where one is too long
// for an instruction.
bool judge(Code& code)
{
    constexpr std::uint16_t ret = BPF_RET | BPF_K;
    std::array<std::size_t, 6> where{};
    const auto here = [&code, &where](Verdict verdict) {
        where.at(static_cast<std::size_t>(verdict)) = code.instructions.size();
    };
    // clone: the flags in its first argument, none of a new namespace.
    here(Verdict::clone);
    constexpr std::uint32_t namespaces = CLONE_NEWNS | CLONE_NEWUTS | CLONE_NEWIPC | CLONE_NEWUSER |
                                         CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWCGROUP;
    code.instructions.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument(0)));
    code.instructions.push_back({BPF_JMP | BPF_JSET | BPF_K, 0, 0, namespaces});
    code.jump(true, Verdict::deny);
    code.jump(false, Verdict::allow);
    // ioctl: its request, in the second, not one that types into a terminal.
    here(Verdict::ioctl);
    code.instructions.push_back(statement(BPF_LD | BPF_W | BPF_ABS, argument(1)));
    for (const auto request : {TIOCSTI, TIOCLINUX}) {
        code.instructions.push_back(
            {BPF_JMP | BPF_JEQ | BPF_K, 0, 0, static_cast<std::uint32_t>(request)});
        code.jump(true, Verdict::deny);
    }
    here(Verdict::allow);
    code.instructions.push_back(statement(ret, SECCOMP_RET_ALLOW));
    here(Verdict::deny);
    code.instructions.push_back(statement(ret, SECCOMP_RET_ERRNO | EPERM));
    here(Verdict::missing);
    code.instructions.push_back(statement(ret, SECCOMP_RET_ERRNO | ENOSYS));
    here(Verdict::kill);
    code.instructions.push_back(statement(ret, SECCOMP_RET_KILL_PROCESS));
    return std::all_of(code.jumps.begin(), code.jumps.end(), [&](const Code::Jump& jump) {
        const std::size_t over = where.at(static_cast<std::size_t>(jump.to)) - jump.from - 1;
        sock_filter& instruction = code.instructions.at(jump.from);
        (jump.taken ? instruction.jt : instruction.jf) =
            static_cast<std::uint8_t>(std::min<std::size_t>(over, 255));
        return over <= 255;
    });
}

// The filter for programs of our own architecture, laid out by hand as a
// search on the call number: the kernel compiles a filter each time one is
// loaded (once a run), where libseccomp's tests each denied call on its
// own, each flag of clone's on its own and both halves of each argument.
// It denies what build_filter() does.  Empty where a jump would be too long.
//
// It starts by reading the instruction pointer, which it never tests: at
// each load the kernel runs a filter on every call number of both x86
// architectures, to cache those always allowed, but stops at once at a
// filter whose first step reads more than the call's number and
// architecture.  Uncached, each call runs the filter, about a dozen steps
// of it: on our build machine some 40 ns a call, against some 15 µs for
// the cache at each load, more than a run of a program like ours takes in
// all its calls.
std::vector<unsigned char> build_own_filter()
{
    Code code;
    code.instructions = {
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, instruction_pointer)),
        statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        {BPF_JMP | BPF_JEQ | BPF_K, 0, 0, AUDIT_ARCH_X86_64}};
    code.jump(false, Verdict::kill);
    code.instructions.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    const std::vector<Span> spans = spans_of_calls();
    if (!search(spans, code) || !judge(code)) {
        return {};
    }
    std::vector<unsigned char> bytes(code.instructions.size() * sizeof(sock_filter));
    std::memcpy(bytes.data(), code.instructions.data(), bytes.size());
    return bytes;
}
#endif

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
    h.filter = build_filter(true);
#if defined(__x86_64__) && !defined(__ILP32__)
    h.own_filter = own_filter();
#endif
    h.seccomp = kernel_takes_filters(h.filter) &&
                (h.own_filter.empty() || kernel_takes_filters(h.own_filter));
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
    h.tmpfs_size = help.find("--size") != std::string::npos;
    // A sandbox like a program's, where sign-check-contain makes a run's
    // namespaces: it must run there (a cross-built one under an emulator
    // does not), and they must be made there.
    // The helper is bound in as a sandbox binds it, should it be under /tmp.
    std::vector<std::string> tried_command = base_command(bwrap);
    add_libraries(tried_command);
    const std::string helper = real_path(h.helper);
    tried_command.insert(tried_command.end(),
                         {"--dev", "/dev", "--proc", "/proc", "--tmpfs", "/tmp", "--ro-bind",
                          helper, helper, "--", h.helper, "--probe"});
    std::shared_ptr<run_user::Lease> user;
    if (run_user::in_use()) {
        std::string error;
        user = run_user::lease(error);
        if (!user) {
            h.bwrap_missing = "bwrap cannot be run as a user of its own: " + error;
            return h;
        }
    }
    const Captured tried = capture(tried_command, user.get());
    if (!WIFEXITED(tried.status) || WEXITSTATUS(tried.status) != 0) {
        h.bwrap_missing = "bwrap cannot make a sandbox here: " +
                          (tried.out.empty() ? std::string("it fails") : first_line(tried.out));
        return h;
    }
    h.bwrap = bwrap;
    return h;
}

} // namespace

std::vector<unsigned char> library_filter(bool every_architecture)
{
    return build_filter(every_architecture);
}

std::vector<unsigned char> own_filter()
{
#if defined(SIGN_CHECK_SECCOMP) && defined(__x86_64__) && !defined(__ILP32__)
    if (std::vector<unsigned char> searched = build_own_filter(); !searched.empty()) {
        return searched;
    }
#endif
    return build_filter(false);
}

const Host& host()
{
    static const Host probed = probe();
    return probed;
}

const std::vector<unsigned char>& filter_for(const Host& host, const std::string& exe)
{
#if defined(__x86_64__) && !defined(__ILP32__)
    // An ELF header: 64-bit (its class, byte 4), for x86-64 (its machine,
    // bytes 18 and 19, little-endian).
    std::array<unsigned char, 20> head{};
    const int fd = open(exe.c_str(), O_RDONLY | O_CLOEXEC);
    const bool read_whole =
        fd >= 0 && read(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    if (fd >= 0) {
        close(fd);
    }
    constexpr unsigned char x86_64 = 62; // EM_X86_64
    if (read_whole && !host.own_filter.empty() && head[0] == 0x7f && head[1] == 'E' &&
        head[2] == 'L' && head[3] == 'F' && head[4] == 2 && head[18] == x86_64 && head[19] == 0) {
        return host.own_filter;
    }
#else
    static_cast<void>(exe);
#endif
    return host.filter;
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
        // Sockets: none to open, so none to reach by path, and no network
        // of any kind; socketpair() stays.
        "socket",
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

namespace {

// A compiler installed elsewhere (/opt/gcc/bin/g++) brings its own folders
// (/opt/gcc); empty for one in /usr, which the toolchain's view has.
std::string compiler_prefix(const std::string& exe)
{
    const std::filesystem::path bin = std::filesystem::path(real_path(exe)).parent_path();
    if (bin.parent_path() == bin.root_path() ||
        std::string_view(bin.string()).substr(0, 5) == "/usr/") {
        return {};
    }
    return bin.parent_path().string();
}

void add_prefix(std::vector<std::string>& a, const std::string& exe)
{
    if (const std::string prefix = compiler_prefix(exe); !prefix.empty()) {
        a.insert(a.end(), {"--ro-bind-try", prefix, prefix});
    }
}

// Where a user keeps what is theirs, and the sockets of their session:
// empty in a sandbox, and fresh for each run.
std::vector<std::string> find_hidden_folders()
{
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
    hidden.erase(std::remove_if(hidden.begin(), hidden.end(),
                                [](const std::string& where) {
                                    struct stat info {};
                                    return lstat(where.c_str(), &info) != 0 ||
                                           !S_ISDIR(info.st_mode);
                                }),
                 hidden.end());
    return hidden;
}

// Those folders, looked for once: every run asks.
const std::vector<std::string>& hidden_folders()
{
    static const std::vector<std::string> hidden = find_hidden_folders();
    return hidden;
}

} // namespace

bool in_fresh_folder(const std::string& path)
{
    const std::vector<std::string>& hidden = hidden_folders();
    return std::any_of(hidden.begin(), hidden.end(), [&path](const std::string& folder) {
        return path.compare(0, folder.size() + 1, folder + "/") == 0;
    });
}

namespace {

// What a run needs of its program: the program (exe: itself, or the
// emulator that runs program, with the emulator's own folders, its -L
// root), and a script's interpreter with /usr/share.  A compiler's
// toolchain has its own already.
std::vector<std::string> what_it_runs(const Limits& limits, const std::string& exe,
                                      const std::string& program)
{
    std::vector<std::string> what = {exe};
    if (program != exe) {
        what.push_back(program);
        if (!limits.toolchain) {
            std::copy_if(limits.emulator.begin(), limits.emulator.end(), std::back_inserter(what),
                         [&exe](const std::string& word) {
                             return word.size() > 1 && word.front() == '/' && word != exe;
                         });
        }
    }
    if (!limits.toolchain) {
        const std::vector<std::string> interpreters = interpreters_of(program);
        what.insert(what.end(), interpreters.begin(), interpreters.end());
        if (!interpreters.empty()) {
            what.emplace_back("/usr/share");
        }
    }
    return what;
}

} // namespace

namespace {

std::vector<std::string> make_command(const Host& h, const Limits& limits, const std::string& exe,
                                      const std::string& program)
{
    std::vector<std::string> a = base_command(h.bwrap);
    add_libraries(a, limits.toolchain);
    if (limits.toolchain) {
        add_prefix(a, exe);
    }
    a.insert(a.end(), {"--dev", "/dev", "--proc", "/proc"});
    const std::string size = std::to_string(bytes_a_folder(limits));
    const std::vector<std::string>& hidden = hidden_folders();
    for (const std::string& where : hidden) {
        if (h.tmpfs_size) {
            a.insert(a.end(), {"--size", "65536"});
        }
        a.insert(a.end(), {"--tmpfs", where});
    }
    // What a run's fresh folders would hide, it binds again.
    std::vector<std::string> bound;
    const auto bind = [&a, &bound, &limits](const char* how, const std::string& what) {
        if (!what.empty()) {
            const std::string target = real_path(what);
            a.insert(a.end(), {how, target, target});
            bound.push_back(target);
            if (!limits.toolchain) {
                add_links_to(a, what);
            }
        }
    };
    bind("--ro-bind", h.helper);
    bound.clear(); // not one the runs need
    // What is not there, the run finds not there, and says so itself.
    for (const std::string& what : what_it_runs(limits, exe, program)) {
        bind("--ro-bind-try", what);
    }
    for (const std::filesystem::path& path : limits.readable) {
        bind("--ro-bind", path.string());
    }
    bind("--bind", limits.writable.string());
    bind("--bind", limits.directory.string());
    a.insert(a.end(), {"--", h.helper, "--serve", std::to_string(control_descriptor),
                       std::to_string(h.filter.empty() ? -1 : filter_descriptor), size});
    a.insert(a.end(), hidden.begin(), hidden.end());
    a.emplace_back("--");
    a.insert(a.end(), bound.begin(), bound.end());
    return a;
}

// The commands worked out, by what they were worked out from: each of a
// program's runs asks for the same one, and working it out again (links
// followed, folders looked for, the program's first line read) cost each
// run some 60 system calls.  A program's sandbox binds what its command
// named when it started, so its runs see the same whether or not the
// command is worked out again.  A program's go with its sandboxes
// (done_with()).
struct Commands {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> made;
};

Commands& commands()
{
    static Commands kept;
    return kept;
}

// At most so many commands are kept: one for each program checked at once,
// and for each compile.
constexpr std::size_t commands_kept = 64;

} // namespace

std::vector<std::string> sandbox_command(const Host& h, const Limits& limits,
                                         const std::string& exe, const std::string& program)
{
    std::vector<std::string> key = {limits.toolchain ? "toolchain" : "program",
                                    exe,
                                    program,
                                    std::to_string(bytes_a_folder(limits)),
                                    limits.writable.string(),
                                    limits.directory.string(),
                                    std::to_string(limits.emulator.size())};
    key.insert(key.end(), limits.emulator.begin(), limits.emulator.end());
    std::transform(limits.readable.begin(), limits.readable.end(), std::back_inserter(key),
                   [](const std::filesystem::path& path) { return path.string(); });
    Commands& kept = commands();
    {
        const std::lock_guard<std::mutex> lock(kept.mutex);
        const auto found = std::find_if(kept.made.begin(), kept.made.end(),
                                        [&key](const auto& entry) { return entry.first == key; });
        if (found != kept.made.end()) {
            return found->second;
        }
    }
    std::vector<std::string> command = make_command(h, limits, exe, program);
    const std::lock_guard<std::mutex> lock(kept.mutex);
    if (kept.made.size() >= commands_kept) {
        kept.made.erase(kept.made.begin());
    }
    kept.made.emplace_back(std::move(key), command);
    return command;
}

void Resident::let_go()
{
    for (int* fd : {&control_, &errors_}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

Resident::~Resident()
{
    let_go();
    // Its first process ends once its control socket has closed, and the
    // sandbox with it.
    int status = 0;
    while (bwrap_ > 0 && waitpid(bwrap_, &status, 0) < 0 && errno == EINTR) {
    }
}

namespace {

// The sandboxes kept: those that runs use, and at most this many more.
constexpr std::size_t idle_kept = 32;

} // namespace

// The sandboxes, by their commands; each is started by the first run that
// asks for it, while other runs go on.
struct Residents {
    std::mutex mutex;
    std::vector<std::pair<std::vector<std::string>, std::shared_ptr<Resident>>> kept;
    unsigned long uses = 0;

    Residents() = default;
    Residents(const Residents&) = delete;
    Residents& operator=(const Residents&) = delete;
    Residents(Residents&&) = delete;
    Residents& operator=(Residents&&) = delete;
    // At exit: every sandbox told to end before any is waited for, so that
    // they are taken down side by side.
    ~Residents()
    {
        for (const auto& entry : kept) {
            entry.second->let_go();
        }
    }

    // The sandbox for command; those that go to make room are left in
    // gone, to be waited for once the lock is let go.
    std::shared_ptr<Resident> find(const std::vector<std::string>& command,
                                   std::vector<std::shared_ptr<Resident>>& gone)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        auto found = std::find_if(kept.begin(), kept.end(),
                                  [&command](const auto& entry) { return entry.first == command; });
        if (found == kept.end()) {
            kept.emplace_back(command, std::make_shared<Resident>());
            found = std::prev(kept.end());
        }
        found->second->used_ = ++uses;
        std::shared_ptr<Resident> sandbox = found->second;
        // The least recently used of those no run holds go, beyond the kept.
        while (true) {
            std::size_t idle = 0;
            auto oldest = kept.end();
            for (auto it = kept.begin(); it != kept.end(); ++it) {
                if (it->second.use_count() == 1) {
                    ++idle;
                    if (oldest == kept.end() || it->second->used_ < oldest->second->used_) {
                        oldest = it;
                    }
                }
            }
            if (idle <= idle_kept) {
                break;
            }
            oldest->second->let_go();
            gone.push_back(std::move(oldest->second));
            kept.erase(oldest);
        }
        return sandbox;
    }

    // The idle sandboxes whose command binds path, left in gone as find()
    // leaves them.
    void let_go_of(const std::string& path, std::vector<std::shared_ptr<Resident>>& gone)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto it = kept.begin(); it != kept.end();) {
            const std::vector<std::string>& command = it->first;
            if (it->second.use_count() == 1 &&
                std::find(command.begin(), command.end(), path) != command.end()) {
                it->second->let_go();
                gone.push_back(std::move(it->second));
                it = kept.erase(it);
            } else {
                ++it;
            }
        }
    }

    void forget(const std::shared_ptr<Resident>& sandbox)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        kept.erase(
            std::remove_if(kept.begin(), kept.end(),
                           [&sandbox](const auto& entry) { return entry.second == sandbox; }),
            kept.end());
    }

    // Starts bwrap, and waits for the sandbox to say it is ready.
    static void start(const Host& h, const std::vector<std::string>& command,
                      const std::vector<unsigned char>& given_filter, Resident& r)
    {
        std::array<int, 2> control{};
        std::array<int, 2> errors{};
        std::array<int, 2> filter{-1, -1};
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control.data()) < 0) {
            r.error_ = std::string("socketpair: ") + error_text(errno);
            return;
        }
        r.control_ = control[0];
        if (pipe2(errors.data(), O_CLOEXEC) < 0 ||
            (!given_filter.empty() && pipe2(filter.data(), O_CLOEXEC) < 0)) {
            r.error_ = std::string("pipe: ") + error_text(errno);
            close(control[1]);
            return;
        }
        r.errors_ = errors[0];
        int rc = 0;
        if (run_user::in_use()) {
            std::string why;
            r.user_ = run_user::lease(why);
            if (!r.user_) {
                r.error_ = why;
                close(control[1]);
                return;
            }
        }
        // Its standard error, its control socket and the filter at theirs.
        std::vector<int> fds = {-1, -1, errors[1], control[1]};
        if (filter[0] >= 0) {
            fds.push_back(filter[0]);
        }
        rc = launch(command, fds, r.user_.get(), r.bwrap_);
        for (const int fd : {control[1], errors[1], filter[0]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
        if (filter[1] >= 0) {
            // It fits in the pipe, and the sandbox reads it to its end.
            if (rc == 0) {
                send_all(filter[1], given_filter);
            }
            close(filter[1]);
        }
        if (rc != 0) {
            r.bwrap_ = -1;
            r.error_ = "cannot run " + h.bwrap + ": " + error_text(rc);
            return;
        }
        wait_until_ready(r);
    }

    static void send_all(int fd, const std::vector<unsigned char>& bytes)
    {
        for (auto next = bytes.begin(); next != bytes.end();) {
            const ssize_t n = write(fd, &*next, static_cast<std::size_t>(bytes.end() - next));
            if (n <= 0 && errno != EINTR) {
                return;
            }
            next += n > 0 ? n : 0;
        }
    }

    // Until the sandbox says "r", or why it never will.
    static void wait_until_ready(Resident& r)
    {
        char ready = 0;
        ssize_t n = 0;
        do {
            n = read(r.control_, &ready, 1);
        } while (n < 0 && errno == EINTR);
        if (n != 1 || ready != 'r') {
            std::array<char, 512> said{};
            const ssize_t got = read(r.errors_, said.data(), said.size() - 1);
            const std::string text =
                got > 0 ? first_line(std::string(said.data(), static_cast<std::size_t>(got)))
                        : "it ended before it was ready";
            r.error_ = "bwrap cannot make the sandbox: " + text;
        }
        close(r.errors_);
        r.errors_ = -1;
    }
};

namespace {

Residents& residents()
{
    static Residents kept;
    return kept;
}

} // namespace

void done_with(const std::string& program)
{
    const std::string path = real_path(program);
    {
        Commands& kept = commands();
        const std::lock_guard<std::mutex> lock(kept.mutex);
        kept.made.erase(std::remove_if(kept.made.begin(), kept.made.end(),
                                       [&path](const auto& entry) {
                                           return std::find(entry.second.begin(),
                                                            entry.second.end(),
                                                            path) != entry.second.end();
                                       }),
                        kept.made.end());
    }
    std::vector<std::shared_ptr<Resident>> gone;
    residents().let_go_of(path, gone);
    gone.clear(); // each ends as it is waited for, not under the lock
}

Opened resident(const Host& host, const std::vector<std::string>& command, const std::string& exe)
{
    Residents& residents = sandbox::residents();
    std::vector<std::shared_ptr<Resident>> gone;
    std::shared_ptr<Resident> sandbox = residents.find(command, gone);
    gone.clear(); // each ends as it is waited for, not under the lock
    const std::lock_guard<std::mutex> lock(sandbox->starting_);
    if (!sandbox->started_) {
        sandbox->started_ = true;
        Residents::start(host, command, filter_for(host, exe), *sandbox);
    }
    if (!sandbox->error_.empty()) {
        // Tried again by the next run that asks.
        residents.forget(sandbox);
        return {nullptr, sandbox->error_};
    }
    return {sandbox, {}};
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

namespace {

// What a run may read and run of the system where Landlock stands for a
// sandbox (read: what it runs, then the program): what a sandbox would show, and /proc, which a
// program reads of itself (a sanitizer its maps), and which shows of others what their owners let
// any user see.  A link is allowed as what it leads to, so the links to /usr/bin are left out.
std::vector<std::string> system_seen(const Limits& limits, const std::vector<std::string>& read)
{
    std::vector<std::string> seen;
    for (const char* system : system_view(limits.toolchain)) {
        const std::string_view name(system);
        if (limits.toolchain || (name != "/bin" && name != "/sbin")) {
            seen.emplace_back(system);
        }
    }
    seen.emplace_back("/proc");
    if (read.empty()) {
        return seen;
    }
    if (limits.toolchain) {
        // A compiler's own folders, where it is installed elsewhere.
        if (std::string prefix = compiler_prefix(read.front()); !prefix.empty()) {
            seen.push_back(std::move(prefix));
        }
    } else {
        const std::vector<std::string> what = what_it_runs(limits, read.front(), read.back());
        seen.insert(seen.end(), what.begin(), what.end());
    }
    return seen;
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
    for (const std::string& path : system_seen(limits, read)) {
        allow(fd, path, reading);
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

} // namespace sign_check::sandbox
