// The runner's limits, against small programs that misbehave in the ways a
// program under test may: one that writes without end, one that waits, one
// that leaves a child of its own running, one that leaves files where it
// runs, one that takes memory (tests/fixtures/runner/).

#include "child_process.hpp"
#include "dialogue.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h> // NOMINMAX and WIN32_LEAN_AND_MEAN: see src/runner/CMakeLists.txt
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere
#endif
#ifdef __linux__
#include "run_user.hpp"
#include "sandbox.hpp"

#include <array>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace sign_check {
namespace {

using namespace std::chrono_literals;

Limits with_arguments(std::vector<std::string> arguments)
{
    Limits limits = test_limits();
    limits.arguments = std::move(arguments);
    return limits;
}

// The process group, which is what ends an unconfined run's children; a
// contained run's end with its PID namespace, whose IDs mean nothing here.
Limits unconfined(Limits limits)
{
    limits.confinement = Confinement::unconfined;
    return limits;
}

// The lines of text, each without its line end ("\n", or "\r\n" on Windows).
std::vector<std::string> lines_of(std::string_view text)
{
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string line(text.substr(0, end));
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return lines;
}

// Whether the process of this ID has ended (a zombie counts) within a few
// seconds.
bool gone(unsigned long pid)
{
    const auto until = Clock::now() + 5s;
    while (Clock::now() < until) {
#ifdef _WIN32
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr) {
            return true;
        }
        const DWORD waited = WaitForSingleObject(process, 10);
        CloseHandle(process);
        if (waited == WAIT_OBJECT_0) {
            return true;
        }
#else
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            return true;
        }
#ifdef __linux__
        // Ended, but not yet collected by whoever inherited it.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string fields;
        std::getline(stat, fields);
        const std::size_t name_end = fields.rfind(')');
        if (name_end != std::string::npos && fields.compare(name_end, 3, ") Z") == 0) {
            return true;
        }
#endif
        std::this_thread::sleep_for(10ms);
#endif
    }
    return false;
}

// Whether these tests run under wine, which does not keep every limit of a
// job object: its own ntdll says it is wine.
bool under_wine()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// Too much output: what the limit allows is kept, and the run is stopped
// there and then, with the stream named.
struct Flood {
    const char* name;
    const char* stream_argument;
    Stream stream;
    std::size_t limit; // 0: the default
};

std::ostream& operator<<(std::ostream& os, const Flood& flood)
{
    return os << flood.name;
}

class OutputLimit : public ::testing::TestWithParam<Flood> {};

// The first size bytes of what writes_forever writes.
std::string flood_of(std::size_t size)
{
    const std::string line = as_written("and on and on and on\n");
    std::string text;
    while (text.size() < size) {
        text.append(line);
    }
    text.resize(size);
    return text;
}

TEST_P(OutputLimit, KeepsWhatTheLimitAllowsAndStopsTheRun)
{
    const Flood& flood = GetParam();
    Limits limits = with_arguments({flood.stream_argument});
    limits.output_limit = flood.limit > 0 ? flood.limit : limits.output_limit;
    Child child(runner_fixture("writes_forever"), Stdio::pipe(), Stdio::pipe(), limits);
    const Exit exit = child.finish(20s * time_factor);
    EXPECT_EQ(exit.overflowed, flood.stream);
    EXPECT_FALSE(exit.timed_out);
    EXPECT_FALSE(exited_with_0(exit));
    const std::string kept = flood_of(flood.limit > 0 ? flood.limit : std::size_t{64} * 1024);
    EXPECT_EQ(child.out(), flood.stream == Stream::output ? kept : "");
    EXPECT_EQ(child.err(), flood.stream == Stream::errors ? kept : "");
}

INSTANTIATE_TEST_SUITE_P(
    Floods, OutputLimit,
    ::testing::Values(Flood{"standard_output", "out", Stream::output, 0},
                      Flood{"standard_error", "err", Stream::errors, 0},
                      Flood{"a_limit_of_100_bytes", "out", Stream::output, 100},
                      Flood{"a_limit_of_1_MiB", "err", Stream::errors, std::size_t{1} << 20U}),
    ::testing::PrintToStringParamName());

TEST(Deadline, StopsAProgramThatKeepsWaiting)
{
    Child child(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), test_limits());
    const Exit exit = child.finish(200ms);
    EXPECT_TRUE(exit.timed_out);
    EXPECT_FALSE(exit.exited);
    EXPECT_EQ(exit.overflowed, Stream::none);
    EXPECT_FALSE(child.running());
}

// wait_end() says whether the program has ended: not while it waits, and
// when it ends, not at the timeout; contained (where the suite's runs are)
// or not.  What it wrote is collected by the finish after it.
TEST(Deadline, WaitingForTheEndSaysWhetherItCame)
{
    for (const Limits& limits : {test_limits(), unconfined(test_limits())}) {
        const bool contained = limits.confinement == Confinement::contained;
        Child waiting(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
        EXPECT_FALSE(waiting.wait_end(200ms)) << "contained: " << contained;
        EXPECT_TRUE(waiting.running());
        Child answering(program(), Stdio::pipe(), Stdio::pipe(), limits);
        answering.send("0\n");
        answering.close_input();
        constexpr auto timeout = std::chrono::seconds(60);
        const auto started = Clock::now();
        EXPECT_TRUE(answering.wait_end(timeout)) << "contained: " << contained;
        EXPECT_LT(Clock::now() - started, timeout / 2) << "contained: " << contained;
        EXPECT_TRUE(exited_with_0(answering.finish(1s)));
        EXPECT_EQ(answering.out(), dialogue(zero));
    }
}

// What the program started is ended with it, whether it ends by itself or is
// killed: it neither holds the pipes open (the run would last until its
// deadline) nor outlives the run.  The program writes its child's ID.
::testing::AssertionResult its_child_is_gone(const std::string& out)
{
    const std::vector<std::string> lines = lines_of(out);
    if (lines.size() != 1) {
        return ::testing::AssertionFailure()
               << "no process ID in " << ::testing::PrintToString(out);
    }
    if (!gone(std::stoul(lines.front()))) {
        return ::testing::AssertionFailure() << "its child, " << lines.front() << ", still runs";
    }
    return ::testing::AssertionSuccess();
}

TEST(WhatItStarted, EndsWhenTheProgramEnds)
{
    const auto deadline = 20s * time_factor;
    const auto started = Clock::now();
    Child child(runner_fixture("leaves_a_child"), Stdio::pipe(), Stdio::pipe(),
                unconfined(test_limits()));
    const Exit exit = child.finish(deadline);
    EXPECT_TRUE(exited_with_0(exit));
    // Not held up until the deadline by the pipes its child holds.
    EXPECT_LT(Clock::now() - started, deadline / 2);
    EXPECT_TRUE(exit.left_running);
    EXPECT_TRUE(its_child_is_gone(child.out()));
}

TEST(WhatItStarted, EndsWhenTheProgramIsKilled)
{
    Child child(runner_fixture("leaves_a_child"), Stdio::pipe(), Stdio::pipe(),
                unconfined(with_arguments({"wait"})));
    // Its child's ID is written before it waits.
    ASSERT_TRUE(
        child.read_until([](const std::string& out) { return out.find('\n') != out.npos; }));
    const Exit exit = child.finish(200ms);
    EXPECT_TRUE(exit.timed_out);
    EXPECT_TRUE(exit.left_running);
    EXPECT_TRUE(its_child_is_gone(child.out()));
}

#ifdef __linux__
// A run of leaves_a_child, contained, finished once it has said that its
// child started (however long the sandbox took to start on a busy
// machine): at a deadline of 200 ms while it sleeps, or as it ends; took
// is how long the finish took.
Exit leave_a_child(bool killed, Clock::duration& took)
{
    Child child(runner_fixture("leaves_a_child"), Stdio::pipe(), Stdio::pipe(),
                killed ? with_arguments({"wait"}) : test_limits());
    const bool said = child.read_until(
        [](const std::string& out) { return out.find('\n') != std::string::npos; }, 20s);
    EXPECT_TRUE(said) << child.err();
    const auto started = Clock::now();
    Exit exit = child.finish(killed ? 200ms : 20s);
    took = Clock::now() - started;
    return exit;
}

// Contained, what it started ends with the sandbox, and is reported.
TEST(WhatItStarted, EndsWithTheSandbox)
{
    for (const bool killed : {false, true}) {
        Clock::duration took{};
        const Exit exit = leave_a_child(killed, took);
        EXPECT_LT(took, 5s) << "killed: " << killed;
        EXPECT_EQ(exit.timed_out, killed);
        EXPECT_TRUE(exit.left_running) << "killed: " << killed;
    }
}

// A run gets its three standard streams and nothing else of ours, not even
// what we were given without close-on-exec; contained or not.
TEST(Descriptors, OnlyTheStandardThreeGoToARun)
{
    const int inherited = fcntl(STDERR_FILENO, F_DUPFD, 10); // no FD_CLOEXEC
    ASSERT_GE(inherited, 0);
    // Under an emulator test_limits() gives no sandbox, which none can be
    // made from in there.
    for (const Confinement confinement : {test_limits().confinement, Confinement::unconfined}) {
        Limits limits = test_limits();
        limits.emulator.clear(); // ls is this machine's
        limits.confinement = confinement;
        limits.arguments = {"/proc/self/fd"};
        // ls has the folder open as it lists it: 3.
        const RunResult result = run("/bin/ls", "", limits);
        EXPECT_TRUE(exited_with_0(result.exit)) << result.err;
        EXPECT_EQ(result.out, "0\n1\n2\n3\n");
    }
    ::close(inherited);
}

#if defined(__linux__) && defined(__x86_64__) && !defined(__ILP32__)
// Where 32-bit x86 programs run natively beside ours, a contained 64-bit
// program's filter knows only 64-bit calls: one that makes a 32-bit call
// is ended, never let past the filter.
TEST(Filter, EndsA64BitProgramThatMakesA32BitCall)
{
    const RunResult free = run(runner_fixture("calls_32bit"), "", unconfined(test_limits()));
    if (!exited_with_0(free.exit) || free.out == "0\n") {
        GTEST_SKIP() << "no 32-bit calls here: " << free.out << free.err;
    }
    const Limits limits = test_limits();
    if (limits.confinement == Confinement::unconfined || !containment_in_force(limits).seccomp) {
        GTEST_SKIP() << "no filter here";
    }
    const RunResult contained = run(runner_fixture("calls_32bit"), "", limits);
    EXPECT_EQ(contained.exit.signal, SIGSYS) << contained.out << contained.err;
    EXPECT_EQ(contained.out, "");
}

// What a classic BPF filter returns for one call (a seccomp_data's bytes),
// as the kernel runs it: the loads, masks and jumps the filters use.
std::uint32_t verdict_of(const std::vector<unsigned char>& filter,
                         const std::array<unsigned char, sizeof(seccomp_data)>& call)
{
    std::vector<sock_filter> code(filter.size() / sizeof(sock_filter));
    std::memcpy(code.data(), filter.data(), code.size() * sizeof(sock_filter));
    std::uint32_t a = 0;
    for (std::size_t at = 0; at < code.size(); ++at) {
        const sock_filter& i = code[at];
        const auto jump = [&](bool taken) { at += taken ? i.jt : i.jf; };
        switch (i.code) {
        case BPF_LD | BPF_W | BPF_ABS:
            std::memcpy(&a, &call.at(i.k), sizeof a);
            break;
        case BPF_ALU | BPF_AND | BPF_K:
            a &= i.k;
            break;
        case BPF_JMP | BPF_JA:
            at += i.k;
            break;
        case BPF_JMP | BPF_JEQ | BPF_K:
            jump(a == i.k);
            break;
        case BPF_JMP | BPF_JGT | BPF_K:
            jump(a > i.k);
            break;
        case BPF_JMP | BPF_JGE | BPF_K:
            jump(a >= i.k);
            break;
        case BPF_JMP | BPF_JSET | BPF_K:
            jump((a & i.k) != 0);
            break;
        case BPF_RET | BPF_K:
            return i.k;
        default:
            ADD_FAILURE() << "instruction " << at << ": code " << i.code;
            return 0;
        }
    }
    ADD_FAILURE() << "the filter runs off its end";
    return 0;
}

// The filter laid out by hand for our own programs judges every call as
// libseccomp's does: every number of ours and of x32, either architecture,
// and clone's flags and ioctl's requests one by one, in either half.
TEST(Filter, OwnProgramsFilterJudgesEveryCallAsLibseccompsDoes)
{
    const std::vector<unsigned char> library = sandbox::library_filter(false);
    const std::vector<unsigned char> own = sandbox::own_filter();
    if (library.empty()) {
        GTEST_SKIP() << "built without libseccomp";
    }
    EXPECT_LT(own.size(), library.size());
    std::vector<std::uint32_t> numbers;
    for (std::uint32_t n = 0; n < 1024; ++n) {
        numbers.insert(numbers.end(), {n, n | 0x40000000U});
    }
    numbers.insert(numbers.end(),
                   {0x3FFFFFFFU, 0x7FFFFFFFU, 0x80000000U, 0xFFFFFFFEU, 0xFFFFFFFFU});
    std::vector<std::uint64_t> values = {0, TIOCSTI, TIOCLINUX, TIOCSTI + 1,
                                         0xFFFFFFFF00000000U | TIOCSTI};
    for (unsigned bit = 0; bit < 64; ++bit) {
        values.push_back(std::uint64_t{1} << bit);
    }
    int differ = 0;
    for (const std::uint32_t arch :
         std::array<std::uint32_t, 3>{AUDIT_ARCH_X86_64, AUDIT_ARCH_I386, 0}) {
        for (const std::uint32_t number : numbers) {
            for (std::size_t argument = 0; argument < 2; ++argument) {
                for (const std::uint64_t value : values) {
                    // A seccomp_data: the number, the architecture, then
                    // (past the instruction pointer) the arguments.
                    std::array<unsigned char, sizeof(seccomp_data)> call{};
                    std::memcpy(&call.at(offsetof(seccomp_data, nr)), &number, sizeof number);
                    std::memcpy(&call.at(offsetof(seccomp_data, arch)), &arch, sizeof arch);
                    std::memcpy(&call.at(offsetof(seccomp_data, args) + argument * sizeof value),
                                &value, sizeof value);
                    const std::uint32_t wanted = verdict_of(library, call);
                    const std::uint32_t got = verdict_of(own, call);
                    if (got != wanted && ++differ <= 10) {
                        ADD_FAILURE()
                            << "call " << number << " of arch " << arch << ", argument " << argument
                            << " " << value << ": " << got << ", not " << wanted;
                    }
                }
            }
        }
    }
    EXPECT_EQ(differ, 0);
}
#endif
#endif

TEST(WhatItStarted, NothingLeftIsNotReported)
{
    const RunResult result = run(program(), "1\n", test_limits());
    EXPECT_TRUE(exited_with_0(result.exit));
    EXPECT_FALSE(result.exit.left_running);
    EXPECT_TRUE(result.exit.files_left.empty());
}

// The same directory, as the child and as we name it: they may differ in
// links on the way (macOS's /tmp, say).
std::filesystem::path real(const std::filesystem::path& path)
{
    return std::filesystem::weakly_canonical(path);
}

// An environment as the child wrote it, without what is not ours to fix:
// under wine, the variables wine gives every process (WINE*, SystemRoot,
// SystemDrive).
std::set<std::string> environment_of(std::vector<std::string>::const_iterator begin,
                                     std::vector<std::string>::const_iterator end)
{
    std::set<std::string> environment;
    for (auto it = begin; it != end; ++it) {
        const std::string name = it->substr(0, it->find('='));
#ifdef _WIN32
        if (name.compare(0, 4, "WINE") == 0 || name == "SystemRoot" || name == "SystemDrive") {
            continue;
        }
#else
        static_cast<void>(name);
#endif
        environment.insert(*it);
    }
    return environment;
}

// The environment that a run in directory gets when none is given.
std::set<std::string> fixed_for(const std::filesystem::path& directory)
{
#ifdef _WIN32
    const std::string system = std::filesystem::path(std::getenv("SystemRoot")).string();
    return {"PATH=" + system + "\\system32;" + system, "windir=" + system,
            "TEMP=" + directory.string(), "TMP=" + directory.string(),
            "USERPROFILE=" + directory.string()};
#else
    std::set<std::string> expected = {"PATH=/usr/bin:/bin", "LC_ALL=C",
                                      "HOME=" + directory.string(), "TMPDIR=" + directory.string()};
    // A sanitizer build's options (ASAN_OPTIONS...) are passed on.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): a C array
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        if (name.size() > 11 && name.substr(name.size() - 11) == "SAN_OPTIONS") {
            expected.emplace(variable);
        }
    }
    return expected;
#endif
}

TEST(WorkingDirectory, IsFreshAndGoesWithWhatWasLeftInIt)
{
    Child child(runner_fixture("leaves_files"), Stdio::pipe(), Stdio::pipe(), test_limits());
    const std::filesystem::path directory = child.directory();
    const std::filesystem::path own = real(directory);
    EXPECT_NE(own, real(std::filesystem::current_path()));
    const Exit exit = child.finish();
    EXPECT_TRUE(exited_with_0(exit));
    EXPECT_EQ(child.err(), "");
    EXPECT_EQ(exit.files_left, (std::vector<std::string>{"left.txt", "made"}));
    EXPECT_FALSE(std::filesystem::exists(directory));

    std::vector<std::string> lines = lines_of(child.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(real(lines.front()), own);
    EXPECT_EQ(environment_of(lines.begin() + 1, lines.end()), fixed_for(directory));
}

TEST(WorkingDirectory, UnderTheScratchRootGivenWithTheEnvironmentGiven)
{
    const ScratchDirectory root;
    Limits limits = test_limits();
    limits.scratch_root = root.path();
    limits.environment = std::vector<std::string>{"ONLY=this"};
    Child child(runner_fixture("leaves_files"), Stdio::pipe(), Stdio::pipe(), limits);
    EXPECT_EQ(child.directory().parent_path(), root.path());
    const Exit exit = child.finish();
    EXPECT_TRUE(exited_with_0(exit));
    const std::vector<std::string> lines = lines_of(child.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(environment_of(lines.begin() + 1, lines.end()), std::set<std::string>{"ONLY=this"});
    EXPECT_EQ(exit.files_left.size(), 2U);
    EXPECT_TRUE(root.contents().empty());
}

#ifndef _WIN32
// Unconfined, a run's working directory serves the next run only where the
// run left it as it was made.  A run that leaves a file there, or changes
// the folder's mode, is told so as ever, and the run after it gets a new
// folder, with nothing of it (marks makes nothing, so what a run of it
// leaves is what it found): each row is a run, in turn.
TEST(WorkingDirectory, ServesTheNextRunOnlyAsItWasMade)
{
    struct Row {
        const char* fixture;
        const char* mark; // marks' argument
        bool same_folder; // as the run before
        std::vector<std::string> left;
    };
    const std::vector<Row> rows = {
        {"marks", "nothing", false, {}},
        {"marks", "nothing", true, {}},
        {"leaves_files", "", true, {"left.txt", "made"}},
        {"marks", "directory-mode", false, {}},
        {"marks", "nothing", false, {}},
        {"leaves_files", "", true, {"left.txt", "made"}},
        {"marks", "nothing", false, {}},
    };
    const ScratchDirectory root;
    Limits limits = unconfined(test_limits());
    limits.scratch_root = root.path();
    std::filesystem::path before;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        limits.arguments = {row.mark};
        // A tick of the clock that stamps the folder's change time, so
        // that only that time tells whether a run changed it.
        std::this_thread::sleep_for(10ms);
        Child child(runner_fixture(row.fixture), Stdio::pipe(), Stdio::pipe(), limits);
        const std::filesystem::path directory = child.directory();
        const Exit exit = child.finish();
        EXPECT_TRUE(exited_with_0(exit)) << "run " << i << ": " << child.err();
        EXPECT_EQ(directory == before, row.same_folder) << "run " << i;
        EXPECT_EQ(exit.files_left, row.left) << "run " << i;
        const std::vector<std::string> lines = lines_of(child.out());
        ASSERT_FALSE(lines.empty()) << "run " << i;
        EXPECT_EQ(real(lines.front()), real(directory)) << "run " << i;
        if (std::string_view(row.fixture) == "marks") {
            ASSERT_EQ(lines.size(), 4U) << child.out();
            EXPECT_EQ(lines[2].substr(lines[2].find(' ')), " 711") << "run " << i;
        }
        // Kept only where it holds nothing, as made; else gone.
        EXPECT_EQ(std::filesystem::exists(directory),
                  row.left.empty() && std::string_view(row.mark) != "directory-mode")
            << "run " << i;
        before = directory;
    }
}
#endif

#ifdef __linux__
// What a contained run makes in its working directory is bounded, in files
// and in their bytes, not only each file's size: a sandbox's tmpfs has no
// more room to give, and without a sandbox the run is stopped.  Unconfined,
// nothing counts them.
TEST(WorkingDirectory, HoldsNoMoreThanTheCaps)
{
    const Limits limits = test_limits();
    const std::uint64_t mib = std::uint64_t{1} << 20U;
    const std::uint64_t over = bytes_a_folder(limits) / mib + 8; // files of a MiB
    const std::vector<std::vector<std::string>> fillings = {
        {std::to_string(files_a_folder + 500)},
        {std::to_string(over), std::to_string(mib)},
    };
    for (const std::vector<std::string>& filling : fillings) {
        for (const Limits& each : {with_arguments(filling), unconfined(with_arguments(filling))}) {
            const Containment containment = containment_in_force(each);
            SCOPED_TRACE(filling.front() + " files; " + containment.text());
            Child child(runner_fixture("makes_files"), Stdio::pipe(), Stdio::pipe(), each);
            const std::filesystem::path directory = child.directory();
            const Exit exit = child.finish();
            EXPECT_FALSE(std::filesystem::exists(directory));
            EXPECT_FALSE(exit.timed_out);
            const std::string wanted = "made " + filling.front() + "\n";
            if (each.confinement == Confinement::unconfined) {
                EXPECT_EQ(containment.files, 0U);
                EXPECT_EQ(child.out(), wanted);
            } else if (containment.sandbox.rfind("bubblewrap", 0) == 0) {
                // Refused what is over, as a full disk refuses it.
                EXPECT_EQ(containment.files, files_a_folder);
                EXPECT_TRUE(exited_with_0(exit));
                EXPECT_NE(child.out(), wanted);
                EXPECT_FALSE(exit.folder_full);
                if (filling.size() == 1) {
                    EXPECT_EQ(child.out(), "made " + std::to_string(files_a_folder) + "\n");
                }
            } else if (containment.files > 0) {
                // Stopped, or found out at its end if it was the quicker.
                EXPECT_TRUE(exit.folder_full);
                EXPECT_TRUE(!exit.exited || child.out() == wanted) << child.out();
            }
        }
    }
}

// Whether runs under these limits get namespaces of their own (a pid
// namespace among them).
bool namespaces_for_each_run(const Limits& limits)
{
    const std::vector<std::string>& own = containment_in_force(limits).namespaces;
    return limits.confinement != Confinement::unconfined &&
           std::find(own.begin(), own.end(), "pid") != own.end();
}

// A sandbox starts a program's runs one after the other in the same
// namespaces, where a run leaves nothing behind; whatever a run leaves, the
// next one finds nothing of it.  Each mark is left by every run, and each
// run must find none.
class RunsAfterRuns : public ::testing::TestWithParam<const char*> {};

TEST_P(RunsAfterRuns, FindNothingOfTheRunsBefore)
{
    Limits limits = test_limits();
    if (!namespaces_for_each_run(limits)) {
        GTEST_SKIP() << "no namespaces of its own for each run here";
    }
    limits.arguments = {GetParam()};
    bool used_again = false;
    for (int run = 0; run < 5; ++run) {
        Child child(runner_fixture("marks"), Stdio::pipe(), Stdio::pipe(), limits);
        const std::filesystem::path directory = child.directory();
        const Exit exit = child.finish();
        EXPECT_TRUE(exited_with_0(exit)) << child.err();
        const std::vector<std::string> lines = lines_of(child.out());
        ASSERT_EQ(lines.size(), 4U) << child.out();
        EXPECT_EQ(lines[0], directory.string());
        EXPECT_EQ(lines[2], "755 755") << "run " << run;
        EXPECT_EQ(lines[3], "found:") << "run " << run;
        used_again = used_again || lines[1] != "2";
        // Time for the run's first process to say that it is free.
        std::this_thread::sleep_for(20ms);
    }
    // Where nothing is left in the run's folders, its namespaces are used
    // again (the program is not the first in them), so the marks that live
    // elsewhere were tried there.
    const std::string mark = GetParam();
    if (mark == "nothing" || mark.compare(0, 3, "ipc") == 0) {
        EXPECT_TRUE(used_again);
    }
}

// A run asked for fresh gets namespaces that no run had before: its
// program is the first process after ours in them, every time.
// Our children that are bubblewrap: the sandboxes kept for runs.
int sandboxes_of_ours()
{
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const std::size_t name_end = text.rfind(')');
        if (name_end == std::string::npos || text.find("(bwrap)") == std::string::npos) {
            continue;
        }
        std::istringstream fields(text.substr(name_end + 2));
        char state = 0;
        long parent = 0;
        fields >> state >> parent;
        found += parent == static_cast<long>(getpid()) ? 1 : 0;
    }
    return found;
}

// A program's sandbox is kept for its next runs until the caller says it
// has no more, and then it goes at once.
TEST(FreshRuns, SandboxGoesOnceTheRunsAreOver)
{
    const Limits limits = test_limits();
    if (containment_in_force(limits).sandbox.rfind("bubblewrap", 0) != 0) {
        GTEST_SKIP() << "no sandbox here";
    }
    const int before = sandboxes_of_ours();
    const RunResult result = run(program(), "0\n", limits);
    EXPECT_TRUE(exited_with_0(result.exit)) << result.err;
    EXPECT_EQ(sandboxes_of_ours(), before + 1);
    runs_over(program());
    EXPECT_EQ(sandboxes_of_ours(), before);
}

TEST(FreshRuns, GetNamespacesOfTheirOwn)
{
    Limits limits = test_limits();
    if (!namespaces_for_each_run(limits)) {
        GTEST_SKIP() << "no namespaces of its own for each run here";
    }
    limits.fresh = true;
    for (int run = 0; run < 4; ++run) {
        Child child(runner_fixture("marks"), Stdio::pipe(), Stdio::pipe(), limits);
        EXPECT_TRUE(exited_with_0(child.finish())) << child.err();
        const std::vector<std::string> lines = lines_of(child.out());
        ASSERT_EQ(lines.size(), 4U) << child.out();
        EXPECT_EQ(lines[1], "2") << "run " << run;
        std::this_thread::sleep_for(20ms);
    }
}

// A contained program holds no capability and gains none by starting
// another program, under no new privileges and the filter, whether it is
// the first run in its namespaces or one after others there.
TEST(Contained, ProgramsHoldNoCapabilitiesRunAfterRun)
{
    Limits limits = test_limits();
    if (!namespaces_for_each_run(limits)) {
        GTEST_SKIP() << "no namespaces of its own for each run here";
    }
    limits.arguments = {"/proc/self/status"};
    const bool filtered = containment_in_force(limits).seccomp;
    for (int run = 0; run < 3; ++run) {
        Child child("/bin/cat", Stdio::pipe(), Stdio::pipe(), limits);
        EXPECT_TRUE(exited_with_0(child.finish())) << child.err();
        std::vector<std::string> seen;
        for (const std::string& line : lines_of(child.out())) {
            if (line.compare(0, 3, "Cap") == 0 || line.compare(0, 10, "NoNewPrivs") == 0 ||
                line.compare(0, 8, "Seccomp:") == 0) {
                seen.push_back(line);
            }
        }
        const std::vector<std::string> wanted = {"CapInh:\t0000000000000000",
                                                 "CapPrm:\t0000000000000000",
                                                 "CapEff:\t0000000000000000",
                                                 "CapBnd:\t0000000000000000",
                                                 "CapAmb:\t0000000000000000",
                                                 "NoNewPrivs:\t1",
                                                 filtered ? "Seccomp:\t2" : "Seccomp:\t0"};
        EXPECT_EQ(seen, wanted) << "run " << run;
        // Time for the run's first process to say that it is free.
        std::this_thread::sleep_for(20ms);
    }
}

// As root, each sandbox and run leases a uid of its own: one that a
// process runs as is passed over.
TEST(Leases, PassOverAUidThatAProcessRunsAs)
{
    if (!run_user::in_use() || !run_user::unavailable().empty()) {
        GTEST_SKIP() << "no uids of their own for the runs here";
    }
    std::string error;
    const std::shared_ptr<run_user::Lease> first = run_user::lease(error);
    ASSERT_TRUE(first) << error;
    const uid_t taken = first->uid() + 1;
    // A process of that uid, until its socket closes.
    std::array<int, 2> ends{};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends.data()), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        close(ends[0]);
        char byte = 'r';
        if (setresgid(taken, taken, taken) != 0 || setresuid(taken, taken, taken) != 0 ||
            write(ends[1], &byte, 1) != 1) {
            _exit(1);
        }
        while (read(ends[1], &byte, 1) > 0) {
        }
        _exit(0);
    }
    close(ends[1]);
    char ready = 0;
    const bool holding = holder > 0 && read(ends[0], &ready, 1) == 1;
    const std::shared_ptr<run_user::Lease> second = holding ? run_user::lease(error) : nullptr;
    close(ends[0]);
    int status = 0;
    while (holder > 0 && waitpid(holder, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(holding) << "no process of uid " << taken;
    ASSERT_TRUE(second) << error;
    EXPECT_GT(second->uid(), taken);
}

INSTANTIATE_TEST_SUITE_P(Marks, RunsAfterRuns,
                         ::testing::Values("nothing", "ipc", "ipc-messages", "ipc-semaphores",
                                           "ipc-private", "ipc-queue", "tmp-mode", "tmp-atime",
                                           "shm-file", "directory-mode", "xattr", "flags"));
#endif

// What cannot be started is told apart, and said on standard error.
struct Unstartable {
    const char* name;
    const char* file;     // made in a scratch directory, unless null
    const char* contents; // of the file
    bool executable;      // its mode lets it run (POSIX)
    StartError error;
    const char* reason; // the C library's text for it (POSIX)
};

std::ostream& operator<<(std::ostream& os, const Unstartable& unstartable)
{
    return os << unstartable.name;
}

class StartFailure : public ::testing::TestWithParam<Unstartable> {};

// The file of the case, made as it asks in place.
std::filesystem::path make_unstartable(const Unstartable& unstartable,
                                       const std::filesystem::path& place)
{
    std::filesystem::path path = place / (std::string(unstartable.file) + SIGN_CHECK_EXE_SUFFIX);
    if (unstartable.contents != nullptr) {
        std::ofstream(path) << unstartable.contents;
        using std::filesystem::perms;
        std::filesystem::permissions(path, unstartable.executable
                                               ? perms::owner_all
                                               : perms::owner_read | perms::owner_write);
    }
    return path;
}

// What the child says, and how it ends, when path cannot be run: on POSIX,
// the C library's reason and exit status 127; on Windows, the system's
// reason, in whatever words.
::testing::AssertionResult says_why(const RunResult& result, const std::filesystem::path& path,
                                    std::string_view reason)
{
    const std::string said = "cannot run " + path.string() + ": ";
#ifdef _WIN32
    static_cast<void>(reason);
    const bool right =
        result.err.compare(0, said.size(), said) == 0 && result.err.size() > said.size();
#else
    const bool right = result.err == said + std::string(reason) + "\n" && result.exit.exited &&
                       result.exit.status == 127;
#endif
    if (!right) {
        return ::testing::AssertionFailure()
               << "standard error " << ::testing::PrintToString(result.err) << ", exit status "
               << result.exit.status;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(StartFailure, IsToldApart)
{
#ifdef _WIN32
    if (!GetParam().executable) {
        GTEST_SKIP() << "whether Windows runs a file is not in its mode";
    }
    if (GetParam().error == StartError::interpreter_missing) {
        GTEST_SKIP() << "Windows runs no script by its #! line";
    }
#endif
    const ScratchDirectory place;
    const std::filesystem::path path = make_unstartable(GetParam(), place.path());
    // These are no programs for an emulator either: the runner itself must
    // find out.
    Limits limits = test_limits();
    limits.emulator.clear();
    const RunResult result = run(path, "", limits, 5s);
    EXPECT_EQ(result.exit.start_error, GetParam().error);
    EXPECT_NE(result.exit.start_error_code, 0);
    EXPECT_TRUE(says_why(result, path, GetParam().reason));
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Unstartables, StartFailure,
    ::testing::Values(Unstartable{"not_found", "missing", nullptr, true, StartError::not_found,
                                  "No such file or directory"},
                      Unstartable{"not_executable", "unrunnable", "1\n", false,
                                  StartError::not_executable, "Permission denied"},
                      Unstartable{"not_a_program", "text", "This is text.\n", true,
                                  StartError::not_a_program, "Exec format error"},
                      Unstartable{"interpreter_missing", "script", "#!/nonexistent/interp -x\n",
                                  true, StartError::interpreter_missing,
                                  "its interpreter /nonexistent/interp is not there"}),
    ::testing::PrintToStringParamName());

TEST(Emulator, NotFoundIsToldApartToo)
{
    Limits limits = test_limits();
    limits.emulator = {"/nonexistent/emulator", "--option"};
    const RunResult result = run(program(), "", limits, 5s);
    EXPECT_EQ(result.exit.start_error, StartError::not_found);
    const std::string said = "cannot run /nonexistent/emulator: ";
    EXPECT_EQ(result.err.substr(0, said.size()), said);
}

#ifndef _WIN32
// What a failed start says is worked out once for a program, not for every
// run, but never kept past a change of its file: a program that has run is
// replaced, at the same path, by a script whose interpreter is not there.
TEST(StartFailure, IsToldOfTheFileAsItIsNow)
{
    const ScratchDirectory place;
    const std::filesystem::path path = place.path() / "program";
    std::filesystem::copy_file(program(), path);
    Limits limits = unconfined(test_limits());
    EXPECT_TRUE(exited_with_0(run(path, "1\n", limits, 5s).exit));
    // A script now, run by the system itself, not through an emulator.
    std::ofstream(path, std::ios::trunc) << "#!/nonexistent/interp\n";
    limits.emulator.clear();
    const RunResult result = run(path, "", limits, 5s);
    EXPECT_EQ(result.exit.start_error, StartError::interpreter_missing);
    EXPECT_TRUE(says_why(result, path, "its interpreter /nonexistent/interp is not there"));
}

// A prefix found in PATH, with its arguments, before the program and its own.
TEST(Emulator, PrefixRunsTheProgramWithItsArguments)
{
    Limits limits = test_limits();
    std::vector<std::string> prefix = {"env", "THROUGH=env"};
    prefix.insert(prefix.end(), limits.emulator.begin(), limits.emulator.end());
    limits.emulator = prefix;
    limits.environment = std::vector<std::string>{"PATH=/usr/bin:/bin"};
    Child child(runner_fixture("leaves_files"), Stdio::pipe(), Stdio::pipe(), limits);
    EXPECT_TRUE(exited_with_0(child.finish()));
    const std::vector<std::string> lines = lines_of(child.out());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::set<std::string>(lines.begin() + 1, lines.end()),
              (std::set<std::string>{"PATH=/usr/bin:/bin", "THROUGH=env"}));
}

TEST(SplitList, TakesCMakesLists)
{
    EXPECT_EQ(split_list("qemu-aarch64;-L;/usr/aarch64-linux-gnu"),
              (std::vector<std::string>{"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu"}));
    EXPECT_EQ(split_list(";a;;b;"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(split_list("").empty());
}
#endif

// How much memory grows says it took before it ran out; 0 if it did not.
unsigned long mib_taken(const std::string& out)
{
    const std::string said = "out of memory after ";
    return out.compare(0, said.size(), said) == 0 ? std::stoul(out.substr(said.size())) : 0;
}

// The system's limits on what a run takes.
TEST(Limits, MemoryRunsOutAtTheLimit)
{
#ifdef SIGN_CHECK_TEST_NO_MEMORY_LIMIT
    GTEST_SKIP() << "no memory limit in this build: " << SIGN_CHECK_TEST_NO_MEMORY_LIMIT;
#endif
    if (!test_limits().emulator.empty()) {
        // qemu-user needs some hundred MiB of data for itself, and maps an
        // aarch64 guest's memory where RLIMIT_DATA does not reach it.
        GTEST_SKIP() << "through an emulator, the memory limit is the emulator's to keep";
    }
    if (under_wine()) {
        GTEST_SKIP() << "wine does not hold a job object to its memory limit";
    }
    const std::uint64_t limit_mib = 64;
    Limits limits = with_arguments({std::to_string(2 * limit_mib)});
    limits.memory = limit_mib << 20U;
    const RunResult result = run(runner_fixture("grows"), "", limits, 20s * time_factor);
    ASSERT_TRUE(result.exit.exited) << result.err;
    EXPECT_EQ(result.exit.status, 3) << result.out;
    const unsigned long taken = mib_taken(result.out);
    EXPECT_LT(taken, limit_mib);
    EXPECT_GE(taken, limit_mib / 4);
    // What it took and used is in its peak memory, where the system says.
    EXPECT_TRUE(result.exit.max_rss_kib == 0 ||
                result.exit.max_rss_kib >= static_cast<long>(taken) * 1024)
        << result.exit.max_rss_kib << " KiB";
}

TEST(Limits, CpuTimeEndsASpinningProgram)
{
    if (under_wine()) {
        GTEST_SKIP() << "wine does not hold a job object to its CPU time limit";
    }
    Limits limits = with_arguments({"spin"});
    limits.cpu_time = std::chrono::seconds(1);
    Child child(runner_fixture("waits"), Stdio::pipe(), Stdio::pipe(), limits);
    const Exit exit = child.finish(20s * time_factor);
    EXPECT_FALSE(exit.timed_out);
#ifdef _WIN32
    EXPECT_TRUE(exit.exited);
    EXPECT_NE(exit.status, 0);
#else
    EXPECT_FALSE(exit.exited);
    EXPECT_TRUE(exit.signal == SIGXCPU || exit.signal == SIGKILL) << exit.signal;
#endif
}

#ifdef _WIN32
TEST(Limits, FileSizeStopsAGrowingFile)
{
    GTEST_SKIP() << "Windows has no limit on the size of a file a process writes";
}
#else
TEST(Limits, FileSizeStopsAGrowingFile)
{
    const ScratchDirectory place;
    const std::filesystem::path file = place.path() / "out";
    Limits limits = with_arguments({"out"});
    limits.file_size = std::uint64_t{1} << 20U;
    Child child(runner_fixture("writes_forever"), Stdio::pipe(), Stdio::file(file), limits);
    const Exit exit = child.finish(20s * time_factor);
    EXPECT_FALSE(exit.timed_out);
    EXPECT_TRUE(exit.signal == SIGXFSZ || (exit.exited && exit.status == 1))
        << exit.signal << " " << exit.status;
    EXPECT_EQ(std::filesystem::file_size(file), limits.file_size);
}
#endif

} // namespace
} // namespace sign_check
