// The runs that sign-check-verify makes of a program, and what each showed.
// A run is data that a check plans (Run); making it goes through the
// process runner, which bounds each in time and output and contains it in a
// scratch folder.  Nothing here judges.
#pragma once

#include "child_process.hpp"
#include "model.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace sign_check::verify {

#ifdef _WIN32
inline constexpr bool posix_checks = false;
#else
inline constexpr bool posix_checks = true;
#endif

// One run of the program, as data: how its streams are connected, what it
// is given and when, and what is waited for before the rest is given.
struct Run {
    enum class Feed {
        pipe,        // input at once through a pipe, then end of input
        held_open,   // input through a pipe, a wait until the program waits, then `then`;
                     // end of input after it only if end_after
        terminal,    // input typed at a pseudo-terminal once the program waits
        shared_file, // a regular file shared with us; where its offset is left
        huge,        // input, unit repeated up to size bytes, then `then`; end of input
    };
    enum class Input { pipe, null_device, closed };
    enum class Output { pipe, null_device, full_device, closed };

    const char* check = nullptr; // the check that planned it
    bool strict = false;         // planned by a check of --strict: judged by it alone
    Feed feed = Feed::pipe;
    std::string input;        // given first
    std::string then;         // held_open and huge: given after the wait, or after the unit
    bool end_after = true;    // held_open: end of input once `then` is given
    std::string_view verdict; // expected, where the input decides it
    const char* group = "";   // the dialogue's: the group of its input (Case::group)
    Input in = Input::pipe;
    Output out = Output::pipe;
    std::size_t greeting = 0; // held_open, terminal: the size of what comes before the wait
    long offset = -1;         // shared_file: where the file must be left
    std::string_view unit;    // huge
    std::size_t size = 0;
    bool given_end = false; // one of the table's inputs, then end of input: may show it stuck
    bool baseline = false;  // the short run that long ones are compared with
    std::string shown;      // how the input is shown in a report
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
    std::string before_input; // what it wrote before the input (or its second part) was given
    long offset = -1;         // shared_file: where the file was left
    double seconds = 0;       // its wall time
    // Input held open: stopped once the system said it was blocked reading
    // more, which it would have done until the deadline.
    bool waits_for_input = false;
    // Seconds from the moment its first verdict was whole in its output to
    // its end (or to its being stopped), where it wrote one.
    std::optional<double> after_verdict;
    // Ended by us pause_grace after its verdict, since the program had gone
    // on running so in pauses_before_cut runs before it: its exit is not
    // known, and what it wrote is what it had written by then.
    bool cut = false;

    [[nodiscard]] bool stopped() const { return exit.timed_out || output_capped; }
};

// How long a program may go on running after its verdict before that is a
// pause; once it has paused in this many runs with input left open, its
// later runs are ended that long after their verdicts.
inline constexpr std::chrono::milliseconds pause_grace{500};
inline constexpr int pauses_before_cut = 2;

// Whether its input stays open after what it is given: a run in which the
// program must end by itself once it has answered.
bool input_left_open(const Run& run);

// Whether it wrote a verdict and did not end soon after: it went on
// pause_grace or more, was cut, or was stopped waiting.
bool paused_after_verdict(const Outcome& outcome);

// What a run asks of the runs of the program before it, once it has gone
// on running pause_grace after its verdict.  Empty: nothing is asked, and
// no run is cut.
struct Tail {
    std::function<void()> lingers; // told once, then
    // Whether to end it now; nothing while the runs before cannot tell yet.
    std::function<std::optional<bool>()> cut;
};

// Why a program cannot be run at all: in a few words, and as a sentence.
struct Problem {
    std::string brief;
    std::string message;
};

// The limits each run of a program gets.
sign_check::Limits run_limits(const Options& options);

class Slot;

// What the runs share: the program, how it is run, the limits.
class Launcher {
  public:
    Launcher(const std::string& program, const Options& options);

    // Why the program cannot be run at all, if it cannot.
    [[nodiscard]] std::optional<Problem> problem() const { return problem_; }

    // Makes the run in slot; a run that goes on computing far past what a
    // sound one needs is lowered, and gives the slot back before it ends,
    // as does one past its verdict's grace that waits for tail's answer;
    // one that sleeps gives it back while it does.
    [[nodiscard]] Outcome run(const Run& run, Slot& slot, const Tail& tail = {}) const;

    // The program's runs are all made: what the runner keeps for them goes.
    void done() const;

  private:
    [[nodiscard]] Outcome try_run(const Run& run, Slot& slot, const Tail& tail) const;

    std::filesystem::path program_;
    Options options_;
    sign_check::Limits limits_; // for the runner
    std::optional<Problem> problem_;
};

// The learner processes that may compute at once, across every program
// checked: each run takes one as it starts and holds it while it computes.
// A run that sleeps gives it back, and counts again once it computes (even
// past count, for the moment: it cannot be kept waiting), so no run starts
// until fewer than count compute.  A run lowered for computing too long
// gives it back for good.  The runs that exist at once, computing or not,
// are at most runs_per_slot times count, so processes and memory stay
// bounded.  A run taken ahead (of a program that was stopped at the
// deadline) starts before those that are not.  A slot that comes free wakes
// only the run it is given to, not every run that waits.
class Slots {
  public:
    // Enough for the runs of a few programs that sleep after each verdict to
    // wait beside the compiles; each is a process held to --memory.
    static constexpr unsigned runs_per_slot = 16;
    explicit Slots(unsigned count) : count_(count == 0 ? 1 : count), most_(count_ * runs_per_slot)
    {
    }
    void take(bool ahead);
    void release(); // no longer computing
    void reclaim(); // computing again
    void leave();   // the run is over, and not computing

  private:
    // A run waiting in take(), woken alone once its slot is given to it:
    // those taken ahead first, each kind in the order they came.
    struct Waiter {
        bool ahead;
        bool given = false;
        std::condition_variable woken;
    };
    [[nodiscard]] bool free() const { return computing_ < count_ && existing_ < most_; }
    void give(); // to the first waiters, while there are slots; its caller locks

    std::mutex mutex_;
    std::deque<Waiter*> waiting_;
    unsigned count_;
    unsigned most_;
    unsigned computing_ = 0;
    unsigned existing_ = 0;
};

// One of Slots, taken for a run and given back once the run is over, or
// while it sleeps, or once it is lowered.
class Slot {
  public:
    // lowered: called once the run is lowered.
    explicit Slot(Slots& slots, bool ahead = false, std::function<void()> lowered = nullptr)
        : slots_(&slots), lowered_(std::move(lowered))
    {
        slots.take(ahead);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    Slot(Slot&&) = delete;
    Slot& operator=(Slot&&) = delete;
    ~Slot();

    void asleep(); // the run's processes sleep
    void awake();  // they compute again
    void lower();  // they went on computing far too long, and run on what CPU is left
    // The run has written its verdict: counted as asleep, it gives its slot
    // back, and takes one again once it is seen to wake from a sleep; one
    // that goes on computing instead is lowered once busy, as any run is.
    void answered();
    void give_back(); // the run only waits now, for its end or to be ended

  private:
    enum class State { computing, asleep, lowered, waiting };
    Slots* slots_;
    std::function<void()> lowered_;
    State state_ = State::computing;
};

// Calls work on up to `threads` threads at once, this one among them, and
// returns once every call has returned; each call takes what is left to do
// until nothing is.  Where no more threads can be made (start throws
// std::system_error, as std::thread does when the system has none to give),
// those that were made, this one at the least, do it all.  start makes one.
void on_threads(
    std::size_t threads, const std::function<void()>& work,
    const std::function<std::thread(const std::function<void()>&)>& start =
        [](const std::function<void()>& run) { return std::thread(run); });

// Makes every run, options.runs_at_once at a time, each in one of slots;
// once stuck_after runs given end of input have been stopped at the
// deadline, the rest of those are left out, and no such run is started while
// the ones stopped and the ones in flight could reach stuck_after.  Once one
// run has been stopped at the deadline, the rest take their slots ahead of
// other programs' runs, so that a program that stalls has its runs in
// flight early, asleep beside the others, not at the end of the class; so
// too once one has been lowered for computing too long.  A run still going
// pause_grace after its verdict is cut then if, and only if,
// pauses_before_cut of the runs with input left open planned before it
// paused after theirs: whatever the timing, the same runs are cut.
std::vector<Outcome> make_runs(const Launcher& launcher, const std::vector<Run>& runs,
                               const Options& options, Slots& slots, int stuck_after);

// "2 s", "0.5 s".
std::string format_seconds(std::chrono::milliseconds duration);
// How a run ended, in words.
std::string describe_ending(const Outcome& outcome);
// "64 KiB"
std::string cap_text();

} // namespace sign_check::verify
