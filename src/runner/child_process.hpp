// Runs a program as a child process, the way a user's shell would, and
// collects what it writes and how it ends.  The tests, the benchmark and
// sign-check-verify all run their programs through this.
//
// The programs run are other people's code, so every run is bounded: in time
// (every wait has a deadline), in what is kept of its output, in CPU time,
// file size and memory, and in place (a fresh, empty working directory, and a
// small fixed environment).  When it ends, whatever it started goes too.
//
// The running itself is the platform's: child_process_posix.cpp (fork, pipes,
// poll, pseudo-terminals, process groups, rlimits) or child_process_windows.cpp
// (CreateProcessW, anonymous pipes, a job object).  Pipes and regular files
// work everywhere; what only POSIX has is declared only there.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sign_check {

class ScratchDirectory;

using Clock = std::chrono::steady_clock;
// How long a wait lasts when it is not told.
inline constexpr Clock::duration default_wait = std::chrono::seconds{5};

// Where the child's standard input or standard output is connected.
struct Stdio {
    enum class Kind {
        pipe,
        path,
        closed, // on Windows: a null standard handle
#ifndef _WIN32
        shared,
#endif
    };

    Kind kind = Kind::pipe;
    std::filesystem::path path; // for Kind::path: opened for reading (stdin) or writing (stdout)
    int fd = -1;                // for Kind::shared

    static Stdio pipe()
    {
        return {};
    }
    static Stdio file(std::filesystem::path p)
    {
        return {Kind::path, std::move(p), -1};
    }
    static Stdio closed()
    {
        return {Kind::closed, {}, -1};
    }
#ifndef _WIN32
    // A descriptor of the caller's own: the child gets a copy of it, so both
    // share one open file description, and with it the file offset.
    static Stdio shared(int descriptor)
    {
        return {Kind::shared, {}, descriptor};
    }
#endif
};

// How far a run is shut off from the rest of the machine.
enum class Confinement {
    // Linux: a sandbox of its own (see Containment), or, where none can be
    // made, what the kernel still gives an ordinary process; where not even
    // that, the run is refused (StartError::sandbox).  Elsewhere: the limits.
    contained,
    // Only the limits, the scratch folder and the process group: the run has
    // the rights of whoever runs us.
    unconfined,
};

// What a contained run may have made at once in each folder it may write
// (files, folders and links): a sandbox's tmpfs holds no more inodes, and
// without a sandbox a run that makes more is stopped as soon as a watch sees
// it (Exit::folder_full).
constexpr std::uint64_t files_a_folder = 1000;

// What a run may use, and where it runs.  The defaults suit a small console
// program that reads a line and answers.
struct Limits {
    Confinement confinement = Confinement::contained;

    // Contained: paths that the run may read besides what it sees of the
    // system and the program itself; and one folder that it may also write
    // to.  Its own working directory it always may.
    std::vector<std::filesystem::path> readable;
    std::filesystem::path writable;

    // Contained on Linux: what the run sees of the system.  A program sees
    // the loader and the shared libraries (and, for a script, its
    // interpreter and /usr/share), nothing else: no /usr/bin, no home, no
    // /var.  A compiler (toolchain) sees /usr and /etc read-only, and its
    // own folders where it is installed elsewhere (/opt/gcc/bin/g++: /opt/gcc),
    // but nothing else of the system: no /srv, /media, /mnt, /var or /opt.
    bool toolchain = false;

    // Contained on Linux: the processes (threads too) a run may have at once;
    // 0: no cap.  All runs of a check together may have this many times the
    // runs at once, which must stay under the user's own cap.
    unsigned processes = 16;

    // Contained on Linux: in namespaces of its own that no run of the same
    // program had before.  Else a run may get those of an earlier run that
    // left them clean, whose first process may be bigger by then: a
    // program's peak memory counts that process's own, from before its
    // exec, so a run whose peak is compared with another's asks for this.
    bool fresh = false;

    // What is kept of each of standard output and standard error; a child
    // that writes more is killed, and Exit::overflowed says where.
    std::size_t output_limit = std::size_t{64} * 1024;

    // The program is started through this, when it is not empty: the
    // emulator's program (looked up in PATH when it has no directory) and its
    // arguments, before the program's own path.  See split_list().
    std::vector<std::string> emulator;

    // Arguments given to the program after its own name.
    std::vector<std::string> arguments;

    // The child's whole environment, as NAME=value; when not given, a small
    // fixed one (see fixed_environment()).
    std::optional<std::vector<std::string>> environment;

    // Where each run gets its own new, empty working directory, removed when
    // the run is over (unconfined on POSIX, one that the run left empty and
    // unchanged serves a later run instead); empty: the system's temporary
    // directory.
    std::filesystem::path scratch_root;

    // The run's working directory, when it is not empty: a folder of the
    // caller's, which the run may read and write as it is (contained, that
    // folder is all it sees of it), and which is left as the run leaves it
    // (Exit::files_left says nothing of it).
    // Else a new, empty one under scratch_root, removed afterwards.
    std::filesystem::path directory;

    // Limits; 0 means none.  POSIX: RLIMIT_CPU, RLIMIT_FSIZE and RLIMIT_DATA,
    // and RLIMIT_AS too unless through an emulator (emulators and sanitizers
    // reserve vast address space; a sanitizer build sets memory to 0), and
    // never a core dump.  Windows: the memory limit of a job object that
    // holds the child.
    std::chrono::seconds cpu_time = std::chrono::seconds{60};
    std::uint64_t file_size = std::uint64_t{64} << 20U; // bytes
    std::uint64_t memory = std::uint64_t{1} << 30U;     // bytes
};

// And the bytes of all its files in each folder, as for files_a_folder:
// as many as one file may have, and at least 16 MiB.
inline std::uint64_t bytes_a_folder(const Limits& limits)
{
    constexpr std::uint64_t least = std::uint64_t{16} << 20U;
    return limits.file_size > least ? limits.file_size : least;
}

// A list as CMake writes it: items separated by ';' (empty items dropped).
std::vector<std::string> split_list(std::string_view list);

// The environment a child gets when Limits::environment is not given, for a
// run in directory.  POSIX: PATH=/usr/bin:/bin, LC_ALL=C, HOME and TMPDIR the
// run's directory, and the sanitizers' *SAN_OPTIONS of ours, if any.
// Windows: SystemRoot, windir, PATH (the system's own directories), TEMP, TMP
// and USERPROFILE the run's directory.
std::vector<std::string> fixed_environment(const std::filesystem::path& directory);

// Which of its streams a child filled past Limits::output_limit.
enum class Stream { none, output, errors };

// Why a program could not be started.
enum class StartError {
    none,
    not_found,      // no such file (ENOENT, ENOTDIR; ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND)
    not_executable, // no permission to run it (EACCES, EPERM; ERROR_ACCESS_DENIED)
    not_a_program,  // a file, but not one this system can run (ENOEXEC; ERROR_BAD_EXE_FORMAT)
    // A script whose "#!" interpreter is not there (ENOENT for a file that is).
    interpreter_missing,
    // Our trouble, not the program's: no process or memory to start it with
    // (EAGAIN, ENOMEM), or its sandbox could not be made (standard error says
    // why).  Worth trying again.
    no_resources,
    sandbox,
    other,
};

// What a contained run is shut off from, as this machine allows: for reports.
struct Containment {
    std::string sandbox;                         // "bubblewrap 0.12.0", or what stands in for it
    std::vector<std::string> namespaces;         // its own: "user", "pid", ...
    std::vector<std::string> program_namespaces; // its program's, shared by its runs
    bool seccomp = false;                        // the filter of denied system calls
    int landlock_abi = 0;                        // 0: Landlock not used
    unsigned processes = 0;                      // the cap on a run's processes; 0: none
    std::uint64_t files = 0;        // the cap on the files a run has in each folder it writes...
    std::uint64_t folder_bytes = 0; // ...and on their bytes; 0: none
    bool folder_watched = false;    // those caps are a watch's, which stops a run past them
    std::uint64_t memory = 0;       // bytes, each process; 0: none
    bool address_space = false;     // the memory cap is on address space too
    std::string user;               // who each run runs as, where not as we are
    std::vector<std::string> not_bounded; // what nothing here bounds
    std::string refused;                  // why a contained run cannot be made, if it cannot

    // One line, with no comma (it goes into CSV as it is):
    // "bubblewrap 0.12.0; own namespaces: user pid ...; the program's: ...;
    // seccomp filter; ...".
    [[nodiscard]] std::string text() const;
};

// What runs with these limits get here.
Containment containment_in_force(const Limits& limits);

// The caller has no more runs of program to make: what is kept for them
// (Linux: the sandbox that serves its runs) goes now, not at exit.
void runs_over(const std::filesystem::path& program);

// How the child ended.
struct Exit {
    bool exited = false;    // returned from main or called exit()
    int status = -1;        // its exit status (on Windows, its exit code), when exited
    int signal = 0;         // the signal that ended it, if any (POSIX)
    bool timed_out = false; // still running at the deadline, so killed
    // Kept writing past Limits::output_limit on this stream, so killed.
    Stream overflowed = Stream::none;
    // Something it started (its process group; on Windows, its job) was
    // still running when it ended, or when it was killed, and was killed too.
    bool left_running = false;
    // Starting it failed: exec() (its errno) or CreateProcessW (GetLastError()).
    // On POSIX the child then exits with 127 after writing "cannot run <path>:
    // <reason>" on its standard error; on Windows that line is on err() too.
    StartError start_error = StartError::none;
    int start_error_code = 0;
    // Peak memory, KiB: wait4()'s ru_maxrss (POSIX); PeakWorkingSetSize from
    // GetProcessMemoryInfo() (Windows); 0 where unknown.  Through an emulator,
    // it is the emulator's.
    long max_rss_kib = 0;
    // Contained without a sandbox: it put more files, or more bytes of them,
    // in a folder than a folder may hold (files_a_folder, bytes_a_folder),
    // so it was killed (unless it had ended first).
    bool folder_full = false;
    // The names of what it left in its working directory (sorted; the
    // directory itself is removed).
    std::vector<std::string> files_left;
};

// The program under test, running.  Standard error is always captured so that
// tests can check it stays empty.  Every wait has a deadline: a program that
// hangs is killed, and the test sees timed_out instead of hanging itself.
// Killing it, or its end, ends all it started (POSIX: its process group;
// Windows: its job).
class Child {
  public:
    // Runs program with standard input and output as given; standard error
    // is a pipe.  A program that cannot be started still makes a Child, whose
    // Exit says why (start_error).
    Child(const std::filesystem::path& program, const Stdio& in, const Stdio& out,
          const Limits& limits);

#ifndef _WIN32
    // Standard input, output and error on a fresh pseudo-terminal, with the
    // terminal's usual line editing and echo (control characters echoed as
    // themselves, not as ^X), in a session of its own.
    struct Terminal {};
    Child(const std::filesystem::path& program, Terminal terminal, const Limits& limits);
#endif

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&&) = delete;
    Child& operator=(Child&&) = delete;
    ~Child();

    // Writes bytes to the child's input (the pipe, or the terminal's keyboard
    // side), collecting output meanwhile.  Returns false if the deadline passed
    // first.  If the child stops reading and exits, the rest is dropped, as a
    // shell pipeline would.
    bool send(std::string_view bytes, Clock::duration timeout = default_wait);

    // Sends unit over and over until size bytes have gone (the last copy cut
    // short), a piece of about 64 KiB at a time, so that the input is never
    // held whole on our side.  Returns false if the deadline passed first.
    bool send_repeated(std::string_view unit, std::size_t size, Clock::duration timeout);

    // Closes the input pipe, so the child sees end of input.
    void close_input();

    // Collects output until done(out()) holds, the output ends, or the
    // timeout passes; returns whether done(out()) holds.
    bool read_until(const std::function<bool(const std::string&)>& done,
                    Clock::duration timeout = default_wait);

    // Collects what the child has written so far, without waiting for more.
    // What it wrote into a pipe is there as soon as it was written; what it
    // wrote at a terminal reaches us a moment later, so there this waits
    // until nothing more has come for a millisecond (through an emulator,
    // whose machine is busy, 20 ms), and up to 50 ms for the first of it
    // while none has come.
    void collect_written();

    // Collects output until the child has ended or the timeout passes;
    // returns whether it has ended.
    bool wait_end(Clock::duration timeout);

    // Whether the child has not ended yet.
    bool running();

    // Whether its standard output has ended: nothing more will come of it.
    [[nodiscard]] bool output_ended() const;

    // When out() first held size bytes, to within a millisecond; size is at
    // most out().size().  The start of the run for none.
    [[nodiscard]] Clock::time_point written_at(std::size_t size) const;

    // When the child was first seen to have ended (or was killed), if it has
    // been: the end of the process, not of its streams, which it may close
    // long before.
    [[nodiscard]] std::optional<Clock::time_point> ended_at() const
    {
        return ended_at_;
    }

    // Whether the system says the child, or a process it started, is blocked
    // reading its standard input, and none of their threads is running
    // (Linux: /proc/PID/task/TID/syscall of each); nothing
    // where the system does not say (elsewhere, or /proc unreadable), so the
    // caller falls back to timing a quiet period.  waiting_linux.cpp.
    [[nodiscard]] std::optional<bool> waiting_for_input() const;

    // For a caller that shares the CPU out between runs: once the child and
    // what it started have used more than cpu of CPU time (asked every 50 ms
    // or so while one of our waits lasts), lowers them all to the lowest
    // priority (nice 19), so that they run on a CPU only when nothing else
    // wants it, and calls then, once.  A run that goes on computing far past
    // what it should need so gives back its share, and still meets its
    // deadline.  Linux (/proc of each of their threads; where the scheduler
    // groups sessions, the run's own sessions are lowered too); elsewhere
    // nothing happens.  waiting_linux.cpp.
    void when_busy(Clock::duration cpu, std::function<void()> then);

    // For the same caller: calls changed(true) once the child and what it
    // started are seen asleep (none of their threads runnable, and their
    // CPU time the same as at the look before, asked as often as for
    // when_busy, never while input is still being given), and
    // changed(false) once they are seen computing again; a run that sleeps,
    // or waits on something other than us, so gives back its share while it
    // does.  Linux; elsewhere it is never called.  waiting_linux.cpp.
    void when_asleep(std::function<void(bool)> changed);

    // Waits for the child to end and collects the rest of its output; kills it
    // when the timeout passes.  Then ends what it left running, notes what it
    // left in its working directory, and removes that (or keeps it for a
    // later run: see Limits::scratch_root).
    Exit finish(Clock::duration timeout = default_wait);

    // Its working directory, while the run lasts.
    [[nodiscard]] const std::filesystem::path& directory() const;

    [[nodiscard]] const std::string& out() const
    {
        return out_;
    }
    [[nodiscard]] const std::string& err() const
    {
        return err_;
    }

  private:
    // The platform's side: starting the child, moving bytes, waiting for it
    // (child_process_platform.hpp).
    class Process;

    // Moves bytes between us and the child until stop() holds, the deadline
    // passes or the child writes too much; returns stop().
    bool pump(std::string_view& input, Clock::time_point deadline,
              const std::function<bool()>& stop);

    // One round of moving bytes, at most `wait` long; kills the child once
    // it has written more than the limit.
    void collect(std::string_view& input, std::chrono::milliseconds wait);

    // when_busy() and when_asleep(): whether their time has come, asked at
    // most every 50 ms (feeding: input is still being given); the CPU time
    // used so far by the run's threads and whether one of them is runnable,
    // where the system says; and the lowering.
    struct Activity {
        Clock::duration cpu;
        bool runnable;
    };
    void watch(bool feeding);
    [[nodiscard]] std::optional<Activity> activity() const;
    // The CPU time the run's first process has used itself, where the
    // system says: what activity() counts of it, without the processes it
    // started.
    [[nodiscard]] std::optional<Clock::duration> first_process_cpu() const;
    // Whether the child has ended, noting when it was first seen to.
    bool has_ended();
    // Whether it all went: the kernel lets a session's priority change
    // only once in a while (autogroup's rate limit), so that part may
    // have to be tried again.
    [[nodiscard]] bool lower_priority() const;

    std::filesystem::path in_sandbox_; // the sandbox's own, made there (sandbox_directory())
    std::unique_ptr<ScratchDirectory> directory_; // none: the caller's, Limits::directory, or that
    std::filesystem::path given_directory_;       // the caller's, or the sandbox's
    std::unique_ptr<Process> process_;
    std::size_t output_limit_;
    bool terminal_ = false; // its streams are a pseudo-terminal
    // How long collect_written() waits for more of a terminal's output.
    std::chrono::milliseconds terminal_quiet_{1};
    std::string out_;
    std::string err_;
    // When out_ grew, as (its size then, the time): one entry a millisecond.
    std::vector<std::pair<std::size_t, Clock::time_point>> arrivals_;
    Clock::time_point started_at_ = Clock::now();
    std::optional<Clock::time_point> ended_at_;
    bool timed_out_ = false;
    Stream overflowed_ = Stream::none;
    Clock::duration busy_after_{};
    std::function<void()> when_busy_;
    Clock::time_point busy_asked_at_{};
    std::function<void(bool)> when_asleep_;
    bool asleep_ = false;
    bool lowering_ = false;                   // lowered, but a session of its is still to be
    std::optional<Clock::duration> cpu_seen_; // at the look before
};

// How a whole run went.
struct RunResult {
    std::string out;
    std::string err;
    Exit exit;
};

// Waits up to timeout for child to end, and collects the run.
RunResult finish_run(Child& child, Clock::duration timeout);

// A whole run: the input written at once, then end of input; standard output
// is a pipe.
RunResult run(const std::filesystem::path& program, std::string_view input, const Limits& limits,
              Clock::duration timeout = default_wait);

} // namespace sign_check
