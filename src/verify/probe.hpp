// The runs that sign-check-verify makes of a program, and what each showed.
// A probe is one run: how the program's streams are connected, what it is
// given and when.  The runs themselves go through the process runner, which
// bounds each in time and output and contains it in a scratch folder.
#pragma once

#include "child_process.hpp"
#include "engine.hpp"

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check::verify {

#ifdef _WIN32
inline constexpr bool posix_checks = false;
#else
inline constexpr bool posix_checks = true;
#endif

struct Probe {
    enum class Kind {
        dialogue,     // input through a pipe, then end of input; a fixed verdict
        no_number,    // the same with no number in the input; any one verdict
        prompt_first, // input held open: what shows before any is given
        typing,       // input held open: typed in two goes
        terminal,     // on a pseudo-terminal: the screen
        shared_file,  // a regular file shared with us: where its offset is left
        huge,         // a long input, for peak memory
        small,        // one short line, the baseline for peak memory
        unwritable,   // standard output that cannot be written
        closed_input, // standard input closed
    };
    enum class Input { pipe, null_device, closed };
    enum class Output { pipe, full_device, closed };

    Kind kind = Kind::dialogue;
    const char* check = nullptr; // the check that it serves
    std::string input;           // given at once (typing: the first part)
    std::string then;            // typing: the second part, once the program waits
    bool input_held_open = false;
    std::string_view verdict; // expected, where the input decides it
    Input in = Input::pipe;
    Output out = Output::pipe;
    long offset = -1;      // shared_file: where the file must be left
    std::string_view unit; // huge: repeated up to size bytes, after input, before then
    std::size_t size = 0;
    std::string shown; // how the input is shown in a report
};

struct Outcome {
    bool not_run = false; // left out once the program was found stuck
    std::string failure;  // why the run could not be made at all, if it could not
    std::string out;
    std::string err;
    Exit exit;
    bool output_capped = false;
    bool left_processes = false;
    std::vector<std::string> files_left;
    std::string before_input;    // what it wrote before the input (or its second part) was given
    bool answered_early = false; // typing: wrote more while only the first part was given
    long offset = -1;            // shared_file: where the file was left
    double seconds = 0;          // its wall time

    [[nodiscard]] bool stopped() const { return exit.timed_out || output_capped; }
};

// Why a program cannot be run at all: in a few words, and as a sentence.
struct Problem {
    std::string brief;
    std::string message;
};

// What the runs share: the program, how it is run, the limits.
class Launcher {
  public:
    Launcher(const std::string& program, const Options& options);

    // Why the program cannot be run at all, if it cannot.
    [[nodiscard]] std::optional<Problem> problem() const { return problem_; }

    [[nodiscard]] Outcome run(const Probe& probe) const;

  private:
    [[nodiscard]] Outcome try_run(const Probe& probe) const;

    std::filesystem::path program_;
    Options options_;
    sign_check::Limits limits_; // for the runner
    std::optional<Problem> problem_;
};

// The probes for the checks that run() says are run.
std::vector<Probe> plan_probes(const Options& options,
                               const std::function<bool(const char*)>& runs);

// The learner processes that may run at once, across every program checked:
// each run takes one for as long as it lasts.
class Slots {
  public:
    explicit Slots(unsigned count) : free_(count == 0 ? 1 : count) {}
    void take();
    void give_back();

  private:
    std::mutex mutex_;
    std::condition_variable freed_;
    unsigned free_;
};

// Runs every probe, options.runs_at_once at a time, each in one of slots;
// once stuck_after runs given end of input have been stopped at the
// deadline, the rest of those are left out, and no such run is started while
// the ones stopped and the ones in flight could reach stuck_after.
std::vector<Outcome> run_probes(const Launcher& launcher, const std::vector<Probe>& probes,
                                const Options& options, Slots& slots, int stuck_after);

// "2 s", "0.5 s".
std::string format_seconds(std::chrono::milliseconds duration);
// How a run ended, in words.
std::string describe_ending(const Outcome& outcome);
// "64 KiB"
std::string cap_text();

} // namespace sign_check::verify
