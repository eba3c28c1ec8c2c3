// Runs the sign-check executable as a child process, the way a user's shell
// would, and collects what it writes and how it ends.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sign_check_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Where the child's standard input or standard output is connected.
struct Stdio {
    enum class Kind { pipe, closed, path };

    Kind kind = Kind::pipe;
    std::string path; // for Kind::path: opened for reading (stdin) or writing (stdout)

    static Stdio pipe() { return {}; }
    static Stdio closed() { return {Kind::closed, {}}; }
    static Stdio file(std::string p) { return {Kind::path, std::move(p)}; }
};

// How the child ended.
struct Exit {
    bool exited = false;    // returned from main or called exit()
    int status = -1;        // its exit status, when exited
    int signal = 0;         // the signal that ended it, if any
    bool timed_out = false; // still running at the deadline, so killed
    long max_rss_kib = 0;   // peak resident memory, from wait4()
};

// The program under test, running.  Standard error is always captured so that
// tests can check it stays empty.  Every wait has a deadline: a program that
// hangs is killed, and the test sees timed_out instead of hanging itself.
class Child {
  public:
    // Standard input and output as given; standard error is a pipe.
    Child(const Stdio& in, const Stdio& out);

    // Standard input, output and error on a fresh pseudo-terminal, with the
    // terminal's usual line editing and echo.
    struct Terminal {};
    explicit Child(Terminal terminal);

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

    [[nodiscard]] const std::string& out() const { return out_; }
    [[nodiscard]] const std::string& err() const { return err_; }

  private:
    void start(int in_fd, int out_fd, int err_fd, bool terminal);
    // Moves bytes between us and the child until stop() holds or the deadline
    // passes; returns stop().
    bool pump(std::string_view& input, Clock::time_point deadline,
              const std::function<bool()>& stop);
    void drain_output();
    // Whether the child has ended, collecting its exit status if so.  Never
    // throws: an error from wait4() counts as ended, with no exit status.
    bool reap(int options) noexcept;

    pid_t pid_ = -1;
    int in_fd_ = -1;  // our end of its stdin (on a terminal: the terminal's master side)
    int out_fd_ = -1; // our end of its stdout (on a terminal: the master side again)
    int err_fd_ = -1;
    std::string out_;
    std::string err_;
    Exit exit_;
    bool reaped_ = false;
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
RunResult run(std::string_view input, Clock::duration timeout = 5s);

} // namespace sign_check_test
