// Start-up benchmark: sign-check against the floor, a minimal static C
// program holding the same dialogue.  A run of sign-check is almost all
// process start-up, so this measures whole runs, side by side in one go:
//
//   wall time     interleaved batches of runs, standard input from a file;
//                 the median of the per-round ratios is quoted
//   instructions  one run under valgrind's callgrind (deterministic)
//   peak memory   the median peak resident set of a series of runs
//
// and prints each ratio with its target, exiting 1 when one is missed.  Every
// program runs with the environment in bench/environment and nothing else,
// so that the figures do not depend on the shell that started the benchmark.
//
//   startup-bench [--short] [--rounds N] [--batch N] FLOOR PROGRAM [--fallback FALLBACK] [OTHER...]
//
// --short is a quick run for CI: fewer rounds, and only the instruction
// count, which is exact, is held to its target; wall time and peak memory
// are printed but not judged, since they move with the machine's load and
// the page cache.
// PROGRAM is the release build.  FALLBACK, if given, is what the release build
// is where lld is missing (a static PIE by the default linker), held to
// targets of its own.  OTHER programs (a dynamically linked build, say) are
// measured the same way and shown for comparison, without targets.  Each
// program runs by its absolute path, however it was named, since the kernel
// puts the path on the new program's stack and the C library's start-up
// reads it: so the counts do not depend on where the benchmark was started.

#include "temp_file.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sign_check::TempFile;

// Ratios to the floor that a build must not exceed, for runs in the
// environment of bench/environment.  In so small an environment the C
// library's start-up is a large part of the floor's instructions, so the
// ratios are higher than in a shell's (bench/README.md).
struct Targets {
    double wall;
    double instructions;
    double memory;
};
constexpr Targets release_targets{1.25, 5.4, 1.1};
constexpr Targets fallback_targets{1.3, 5.4, 2.0};

constexpr std::string_view input = "42\n";
constexpr std::string_view expected_output = "Working with Decision Structures: If-Else logic\n\n"
                                             "Enter a number: You entered a positive number\n";

[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(errno, std::generic_category(), what);
}

// A child's exit status, or -1 when it did not exit normally.
int exit_status(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid");
        }
    }
    return status;
}

// The environment of every run, from bench/environment: NAME=value a line,
// with # comments and empty lines skipped.
class Environment {
  public:
    explicit Environment(const std::string& path) : path_(path)
    {
        std::ifstream file(path);
        if (!file) {
            fail("cannot read " + path);
        }
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || line.front() == '#') {
                continue;
            }
            check_variable(path, line);
            variables_.push_back(line);
        }
        std::transform(variables_.begin(), variables_.end(), std::back_inserter(pointers_),
                       [](std::string& variable) { return variable.data(); });
        pointers_.push_back(nullptr);
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    Environment(Environment&&) = delete;
    Environment& operator=(Environment&&) = delete;
    ~Environment() = default;

    // For execve() and posix_spawn().
    [[nodiscard]] char* const* envp() const { return pointers_.data(); }
    [[nodiscard]] const std::vector<std::string>& variables() const { return variables_; }
    [[nodiscard]] const std::string& path() const { return path_; }

  private:
    static void check_variable(const std::string& path, const std::string& line)
    {
        if (line.find('=') == std::string::npos || line.front() == '=') {
            throw std::runtime_error(path + ": not NAME=value: " + line);
        }
    }

    std::string path_;
    std::vector<std::string> variables_;
    std::vector<char*> pointers_;
};

std::vector<char*> c_args(std::vector<std::string>& argv)
{
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    std::transform(argv.begin(), argv.end(), std::back_inserter(args),
                   [](std::string& arg) { return arg.data(); });
    args.push_back(nullptr);
    return args;
}

// Runs argv in env with standard input from input_path and standard output
// to out_fd, and returns its exit status.  posix_spawn() does the least work
// of ours per run, so that the wall time is the program's own.  A name
// without a slash is looked up in our own PATH.
int run(std::vector<std::string> argv, const Environment& env, const std::string& input_path,
        int out_fd)
{
    std::vector<char*> args = c_args(argv);
    posix_spawn_file_actions_t actions{};
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.envp());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        fail("cannot start " + argv[0]);
    }
    return exit_status(wait_for(pid));
}

// The peak resident set of one run of program, in KiB: VmHWM from
// /proc/PID/status, read while the child is stopped on its way out
// (PTRACE_O_TRACEEXIT) with all its memory still there.
//
// wait4()'s ru_maxrss does not do for programs this small.  It also counts
// what the child held as a fork of ours before exec, here as much as the
// floor's whole peak, and Linux takes it from per-CPU counters that it
// batches, so that it came out 100 to 250 KiB short of VmHWM here.
long peak_kib(const std::string& program, const Environment& env, const std::string& input_path,
              int null_fd)
{
    std::vector<std::string> argv{program};
    std::vector<char*> args = c_args(argv);
    const pid_t pid = fork();
    if (pid < 0) {
        fail("fork");
    }
    if (pid == 0) {
        const int in = open(input_path.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0 || dup2(null_fd, 1) < 0 ||
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) < 0) {
            _exit(126);
        }
        execve(args[0], args.data(), env.envp());
        _exit(127);
    }

    // The child stops with SIGTRAP once it has exec'ed.
    int status = wait_for(pid);
    if (!WIFSTOPPED(status)) {
        throw std::runtime_error("cannot trace " + program + " (is ptrace allowed here?)");
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL);
    long peak = -1;
    int signal = 0;
    for (;;) {
        ptrace(PTRACE_CONT, pid, nullptr, signal);
        status = wait_for(pid);
        if (!WIFSTOPPED(status)) {
            break;
        }
        signal = 0;
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            std::ifstream proc("/proc/" + std::to_string(pid) + "/status");
            for (std::string line; std::getline(proc, line);) {
                if (line.rfind("VmHWM:", 0) == 0) {
                    peak = std::stol(line.substr(6));
                }
            }
        } else {
            signal = WSTOPSIG(status); // passed on to the child
        }
    }
    if (exit_status(status) != 0 || peak < 0) {
        throw std::runtime_error("no peak memory for " + program);
    }
    return peak;
}

// A program must give the right dialogue before its speed means anything.
void check_output(const std::string& program, const Environment& env, const std::string& input_path)
{
    const TempFile out("");
    const int fd = open(out.path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) {
        fail("open " + out.path());
    }
    const int status = run({program}, env, input_path, fd);
    close(fd);
    if (status != 0 || out.contents() != expected_output) {
        throw std::runtime_error(program + " does not give the expected dialogue for 42");
    }
}

// Instructions of one run, counted by callgrind.
long long instructions(const std::string& program, const Environment& env,
                       const std::string& input_path, int null_fd)
{
    const TempFile profile("");
    const int status = run(
        {"valgrind", "--tool=callgrind", "-q", "--callgrind-out-file=" + profile.path(), program},
        env, input_path, null_fd);
    if (status != 0) {
        throw std::runtime_error("valgrind --tool=callgrind failed on " + program);
    }
    std::istringstream lines(profile.contents());
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("totals:", 0) == 0) {
            return std::stoll(line.substr(7));
        }
    }
    throw std::runtime_error("no totals in callgrind's profile of " + program);
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Figures {
    std::string program;
    std::vector<double> run_us; // time per run, one entry a round
    std::vector<long> peak_kib; // peak memory, one entry a run
    long long instructions = 0;
};

struct Options {
    bool short_run = false;            // CI's quick run: only instructions are judged
    int rounds = 0;                    // 0: the default for the kind of run
    int batch = 0;                     // the same
    int memory_runs = 0;               // the same
    std::vector<std::string> programs; // the floor, the release build, then the others
    std::string fallback;              // empty: none
};

int to_count(std::string_view text)
{
    const std::string digits(text);
    char* end = nullptr;
    const long value = std::strtol(digits.c_str(), &end, 10);
    if (*end != '\0' || value < 1 || value > 100000) {
        throw std::runtime_error("not a count from 1 to 100000: " + digits);
    }
    return static_cast<int>(value);
}

Options parse(const std::vector<std::string_view>& args)
{
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "--rounds" || args[i] == "--batch") && i + 1 < args.size()) {
            (args[i] == "--rounds" ? options.rounds : options.batch) = to_count(args[i + 1]);
            ++i;
        } else if (args[i] == "--fallback" && i + 1 < args.size()) {
            options.fallback = args[i + 1];
            ++i;
        } else if (args[i] == "--short") {
            options.short_run = true;
        } else {
            options.programs.emplace_back(args[i]);
        }
    }
    if (options.programs.size() < 2) {
        throw std::runtime_error("usage: startup-bench [--short] [--rounds N] [--batch N] FLOOR "
                                 "PROGRAM [--fallback FALLBACK] [OTHER...]");
    }
    if (!options.fallback.empty()) {
        options.programs.insert(options.programs.begin() + 2, options.fallback);
    }
    for (std::string& program : options.programs) {
        program = std::filesystem::canonical(program).string();
    }
    const auto given_or = [](int given, int fallback) { return given != 0 ? given : fallback; };
    options.rounds = given_or(options.rounds, options.short_run ? 21 : 201);
    options.batch = given_or(options.batch, options.short_run ? 5 : 10);
    options.memory_runs = options.short_run ? 11 : 31;
    return options;
}

// Rounds of one batch per program, the order turning each round so that no
// program always runs first.
void time_runs(const Options& options, const Environment& env, const std::string& input_path,
               int null_fd, std::vector<Figures>& figures)
{
    for (int round = 0; round < options.rounds; ++round) {
        for (std::size_t k = 0; k < figures.size(); ++k) {
            Figures& f = figures[(k + static_cast<std::size_t>(round)) % figures.size()];
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < options.batch; ++i) {
                if (run({f.program}, env, input_path, null_fd) != 0) {
                    throw std::runtime_error(f.program + " failed during the benchmark");
                }
            }
            const std::chrono::duration<double, std::micro> took =
                std::chrono::steady_clock::now() - start;
            f.run_us.push_back(took.count() / options.batch);
        }
    }
}

// Runs of each program in turn, for their peak memory.
void measure_memory(const Options& options, const Environment& env, const std::string& input_path,
                    int null_fd, std::vector<Figures>& figures)
{
    for (int i = 0; i < options.memory_runs; ++i) {
        for (Figures& f : figures) {
            f.peak_kib.push_back(peak_kib(f.program, env, input_path, null_fd));
        }
    }
}

std::string with_unit(double value, const char* unit)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision(0) << value << ' ' << unit;
    return text.str();
}

// A figure's target, and whether this run holds the figure to it.
struct Verdict {
    double target; // 0: none
    bool judged;
};

// One line of figures; returns whether the ratio meets its target, or is
// not held to one.
bool row(const char* what, const std::string& floor, const std::string& program, double ratio,
         Verdict verdict)
{
    std::cout << "  " << std::left << std::setw(22) << what << std::right << std::setw(14) << floor
              << std::setw(14) << program << std::setw(8) << std::fixed << std::setprecision(2)
              << ratio << 'x';
    const bool met = ratio <= verdict.target;
    if (verdict.target > 0) {
        std::cout << "   <= " << verdict.target << "x  ";
        if (verdict.judged) {
            std::cout << (met ? "ok" : "MISSED");
        } else {
            std::cout << "(" << (met ? "within" : "beyond") << ", not judged in a short run)";
        }
    }
    std::cout << '\n';
    return met || !verdict.judged || verdict.target <= 0;
}

// Prints program's figures against the floor's; returns whether every target
// that this run judges is met (always, with no targets).
bool report(const Figures& floor, const Figures& program, const Targets* targets, bool short_run)
{
    std::vector<double> ratios;
    for (std::size_t round = 0; round < floor.run_us.size(); ++round) {
        ratios.push_back(program.run_us.at(round) / floor.run_us.at(round));
    }
    const auto count_ratio =
        static_cast<double>(program.instructions) / static_cast<double>(floor.instructions);
    const auto peak_ratio =
        static_cast<double>(median(program.peak_kib)) / static_cast<double>(median(floor.peak_kib));

    std::cout << '\n' << program.program << '\n';
    std::cout << "  " << std::setw(22) << "" << std::setw(14) << "floor" << std::setw(14) << "this"
              << std::setw(9) << "ratio" << '\n';
    const Targets none{0, 0, 0};
    const Targets& target = targets != nullptr ? *targets : none;
    bool met =
        row("wall time per run", with_unit(median(floor.run_us), "us"),
            with_unit(median(program.run_us), "us"), median(ratios), {target.wall, !short_run});
    met = row("instructions per run", std::to_string(floor.instructions),
              std::to_string(program.instructions), count_ratio, {target.instructions, true}) &&
          met;
    met = row("peak memory", with_unit(static_cast<double>(median(floor.peak_kib)), "KiB"),
              with_unit(static_cast<double>(median(program.peak_kib)), "KiB"), peak_ratio,
              {target.memory, !short_run}) &&
          met;
    return met;
}

void print_setting(const Options& options, const Environment& env)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::cout << "sign-check start-up benchmark" << (options.short_run ? " (short run)" : "")
              << ", " << std::put_time(&local, "%Y-%m-%d") << ", " << sysconf(_SC_NPROCESSORS_ONLN)
              << " cores\n"
              << options.rounds << " rounds of " << options.batch
              << " runs each for the wall time, " << options.memory_runs
              << " for the peak memory; input \"42\\n\" from a file, output to /dev/null\n"
              << "environment of every run (" << env.path() << "):";
    for (const std::string& variable : env.variables()) {
        std::cout << ' ' << variable;
    }
    std::cout << "\nfloor: " << options.programs.front() << '\n';
}

int bench(const Options& options)
{
    const Environment env(SIGN_CHECK_BENCH_ENVIRONMENT);
    // The programs are absolute paths by now.  Run from one folder too:
    // callgrind's counts moved by a few dozen with the folder it ran in.
    if (chdir("/") != 0) {
        fail("chdir /");
    }
    const TempFile input_file(input);
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0) {
        fail("/dev/null");
    }
    std::vector<Figures> figures;
    for (const std::string& program : options.programs) {
        check_output(program, env, input_file.path());
        figures.push_back({program, {}, {}, 0});
    }
    time_runs(options, env, input_file.path(), null_fd, figures);
    measure_memory(options, env, input_file.path(), null_fd, figures);
    for (Figures& f : figures) {
        f.instructions = instructions(f.program, env, input_file.path(), null_fd);
    }

    print_setting(options, env);
    bool met = report(figures.front(), figures.at(1), &release_targets, options.short_run);
    std::size_t others = 2;
    if (!options.fallback.empty()) {
        met = report(figures.front(), figures.at(2), &fallback_targets, options.short_run) && met;
        others = 3;
    }
    for (std::size_t k = others; k < figures.size(); ++k) {
        report(figures.front(), figures[k], nullptr, options.short_run);
    }
    std::cout << '\n'
              << (met ? (options.short_run ? "the instruction targets met" : "all targets met")
                      : "a target was MISSED")
              << '\n';
    return met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is a C array
        return bench(parse({argv + 1, argv + argc}));
    } catch (const std::exception& e) {
        std::cerr << "startup-bench: " << e.what() << '\n';
        return 2;
    }
}
