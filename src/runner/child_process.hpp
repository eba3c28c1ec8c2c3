// Runs a program as a child process, the way a user's shell would, and
// collects what it writes and how it ends.  The tests, the benchmark and
// sign-check-verify all run their programs through this.
//
// The running itself is the platform's: child_process_posix.cpp (fork, pipes,
// poll, pseudo-terminals) or child_process_windows.cpp (CreateProcessW,
// anonymous pipes).  Pipes and regular files work everywhere; what only POSIX
// has is declared only there.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace sign_check {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where the child's standard input or standard output is connected.
struct Stdio {
    enum class Kind {
        pipe,
        path,
#ifndef _WIN32
        closed,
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
#ifndef _WIN32
    static Stdio closed()
    {
        return {Kind::closed, {}, -1};
    }
    // A descriptor of the caller's own: the child gets a copy of it, so both
    // share one open file description, and with it the file offset.
    static Stdio shared(int descriptor)
    {
        return {Kind::shared, {}, descriptor};
    }
#endif
};

// How the child ended.
struct Exit {
    bool exited = false;    // returned from main or called exit()
    int status = -1;        // its exit status (on Windows, its exit code), when exited
    int signal = 0;         // the signal that ended it, if any (POSIX)
    bool timed_out = false; // still running at the deadline, so killed
    long max_rss_kib = 0;   // peak resident memory, from wait4() (POSIX; 0 elsewhere)
};

// The program under test, running.  Standard error is always captured so that
// tests can check it stays empty.  Every wait has a deadline: a program that
// hangs is killed, and the test sees timed_out instead of hanging itself.
class Child {
  public:
    // Runs program with standard input and output as given; standard error
    // is a pipe.
    Child(const std::filesystem::path& program, const Stdio& in, const Stdio& out);

#ifndef _WIN32
    // Standard input, output and error on a fresh pseudo-terminal, with the
    // terminal's usual line editing and echo.
    struct Terminal {};
    Child(const std::filesystem::path& program, Terminal terminal);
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
    bool send(std::string_view bytes, Clock::duration timeout = 5s);

    // Closes the input pipe, so the child sees end of input.
    void close_input();

    // Collects output until done(out()) holds, the output ends, or the
    // timeout passes; returns whether done(out()) holds.
    bool read_until(const std::function<bool(const std::string&)>& done,
                    Clock::duration timeout = 5s);

    // Whether the child has not ended yet.
    bool running();

    // Waits for the child to end and collects the rest of its output; kills it
    // when the timeout passes.
    Exit finish(Clock::duration timeout = 5s);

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

    // Moves bytes between us and the child until stop() holds or the deadline
    // passes; returns stop().
    bool pump(std::string_view& input, Clock::time_point deadline,
              const std::function<bool()>& stop);

    std::unique_ptr<Process> process_;
    std::string out_;
    std::string err_;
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
RunResult run(const std::filesystem::path& program, std::string_view input,
              Clock::duration timeout = 5s);

} // namespace sign_check
