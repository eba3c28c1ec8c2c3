#include "run.hpp"

#include "dialogue_table.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sign_check::verify {
namespace {

constexpr std::size_t output_cap = std::size_t{64} * 1024;
// CPU time for one run: far more than a run takes, even for a long input.
constexpr auto cpu_limit = std::chrono::seconds(30);
constexpr auto a_while = std::chrono::milliseconds(300);
// A long input takes a while to go through a pipe, whatever the program;
// through an emulator, which runs the program many times slower, longer.
constexpr auto huge_timeout = std::chrono::seconds(60);
constexpr int emulated_slower = 5;

constexpr std::uint64_t mib = std::uint64_t{1024} * 1024;

// The first bytes of a file that the system can run: a compiled program
// (ELF, Mach-O, or a Windows PE, "MZ") or a script ("#!").
bool looks_runnable(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    std::array<char, 4> head{};
    file.read(head.data(), head.size());
    const auto got = static_cast<std::size_t>(file.gcount());
    const std::string_view bytes(head.data(), got);
    const auto starts = [&bytes](std::string_view magic) {
        return bytes.substr(0, magic.size()) == magic;
    };
    return starts("\x7f"
                  "ELF") ||
           starts("#!") || starts("MZ") || starts("\xcf\xfa\xed\xfe") ||
           starts("\xce\xfa\xed\xfe") || starts("\xca\xfe\xba\xbe") || starts("\xfe\xed\xfa\xcf");
}

// The signals that end a faulty program, by name; strsignal() is not
// thread-safe.
std::string signal_name(int signal)
{
#ifdef _WIN32
    static_cast<void>(signal);
    return "";
#else
    const std::array<std::pair<int, const char*>, 10> names{{
        {SIGSEGV, "Segmentation fault"},
        {SIGABRT, "Aborted"},
        {SIGFPE, "Floating point exception"},
        {SIGBUS, "Bus error"},
        {SIGILL, "Illegal instruction"},
        {SIGKILL, "Killed"},
        {SIGTERM, "Terminated"},
        {SIGPIPE, "Broken pipe"},
        {SIGXCPU, "CPU time limit exceeded"},
        {SIGXFSZ, "File size limit exceeded"},
    }};
    for (const auto& [number, name] : names) {
        if (number == signal) {
            return std::string(" (") + name + ")";
        }
    }
    return "";
#endif
}

// Found as given, never on the PATH; made absolute, since each run starts in
// a scratch folder of its own.
std::filesystem::path absolute_path(const std::string& program)
{
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(program, error);
    return error ? std::filesystem::path(program) : path;
}

} // namespace

std::string format_seconds(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::array<char, 8> fraction{};
        static_cast<void>(
            std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(ms % 1000)));
        std::string digits(fraction.data());
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += digits;
    }
    return text + " s";
}

std::string cap_text()
{
    return std::to_string(output_cap / 1024) + " KiB";
}

std::string describe_ending(const Outcome& outcome)
{
    const Exit& exit = outcome.exit;
    if (outcome.not_run) {
        return "not tried, once it was found stuck";
    }
    if (outcome.cut) {
        return "stopped " + format_seconds(pause_grace) + " after its verdict";
    }
    if (outcome.output_capped) {
        return "stopped after writing " + cap_text();
    }
    if (exit.folder_full) {
        return "stopped once its working directory held too much";
    }
    if (exit.timed_out) {
        return outcome.waits_for_input ? "stopped while it waited for more input"
                                       : "stopped at the deadline";
    }
    if (exit.exited) {
        return "exit status " + std::to_string(exit.status);
    }
    return "signal " + std::to_string(exit.signal) + signal_name(exit.signal);
}

bool input_left_open(const Run& run)
{
    return run.feed == Run::Feed::terminal || (run.feed == Run::Feed::held_open && !run.end_after);
}

sign_check::Limits run_limits(const Options& options)
{
    sign_check::Limits limits;
    limits.output_limit = output_cap;
    limits.emulator = options.emulator;
    limits.cpu_time = cpu_limit;
    limits.memory = options.memory_mib * mib;
    limits.confinement = options.unconfined ? Confinement::unconfined : Confinement::contained;
    return limits;
}

Launcher::Launcher(const std::string& program, const Options& options)
    : program_(absolute_path(program)), options_(options), limits_(run_limits(options))
{
    std::error_code error;
    const auto status = std::filesystem::status(program_, error);
    if (!std::filesystem::exists(status)) {
        problem_ = Problem{"not found", "There is no file " + program + "."};
    } else if (!std::filesystem::is_regular_file(status)) {
        problem_ = Problem{"not a program", program + " is not a regular file."};
#ifndef _WIN32
    } else if (access(program_.c_str(), X_OK) != 0) {
        problem_ = Problem{"not executable", program + " is not executable (chmod +x?)."};
#endif
    } else if (!looks_runnable(program_)) {
        problem_ = Problem{"not a program",
                           program + " is not a program: neither a compiled program nor a script."};
    }
}

namespace {

// The size the output had once its first verdict was whole in it, if it is.
std::optional<std::size_t> verdict_end(const std::string& out)
{
    std::optional<std::size_t> end;
    for (const std::string_view verdict : verdicts) {
        const std::string_view text = verdict.substr(0, verdict.size() - 1); // its line end
        const std::size_t at = out.find(text);
        if (at != std::string::npos && (!end || at + text.size() < *end)) {
            end = at + text.size();
        }
    }
    return end;
}

// Collects the rest of the run; the runner stops it at the deadline or once
// it has written more than the cap.  Notes how long after its verdict it
// ended.
void finish_bounded(Child& child, Outcome& outcome, Clock::duration timeout)
{
    outcome.exit = child.finish(timeout);
    outcome.output_capped = outcome.exit.overflowed != Stream::none;
    outcome.left_processes = outcome.exit.left_running;
    outcome.files_left = outcome.exit.files_left;
    outcome.out = child.out();
    outcome.err = child.err();
    const std::optional<std::size_t> verdict = verdict_end(outcome.out);
    if (verdict && child.ended_at()) {
        outcome.after_verdict =
            std::chrono::duration<double>(*child.ended_at() - child.written_at(*verdict)).count();
    }
}

} // namespace

bool paused_after_verdict(const Outcome& outcome)
{
    const double grace = std::chrono::duration<double>(pause_grace).count();
    return verdict_end(outcome.out) &&
           (outcome.cut || (outcome.exit.timed_out && !outcome.output_capped) ||
            outcome.after_verdict.value_or(0) >= grace);
}

namespace {

// A run followed past its verdict: once it has gone on running pause_grace
// after it, the tail is told so and asked whether to end it.  While the
// answer is not known the run gives its slot back, so that the runs before
// it, whose pauses decide, can go on; so does one known to be cut, which
// only waits for its grace to end.  Any other gives its slot back at its
// verdict, as one that sleeps does: it has no more to do than end, and a
// look at what it does would take up to two of Child's watches (100 ms) to
// tell that it sleeps, while the slot's core stood idle.
class Lingering {
  public:
    Lingering(Child& child, Slot& slot, const Tail& tail) : child_(child), slot_(slot), tail_(tail)
    {
    }

    // Whether the run, still running, is to be ended now.
    bool cut()
    {
        if (!tail_.cut || decided_) {
            return cut_;
        }
        if (!verdict_at_) {
            const std::optional<std::size_t> end = verdict_end(child_.out());
            if (!end) {
                return false;
            }
            verdict_at_ = child_.written_at(*end);
            if (tail_.cut().value_or(false)) {
                slot_.give_back(); // it is to be cut: it only waits for that
            } else {
                slot_.answered();
            }
        }
        if (Clock::now() < *verdict_at_ + pause_grace) {
            return false;
        }
        if (!told_) {
            told_ = true;
            kept_out_ = child_.out().size();
            kept_err_ = child_.err().size();
            tail_.lingers();
        }
        const std::optional<bool> answer = tail_.cut();
        if (!answer) {
            slot_.give_back();
            return false;
        }
        decided_ = true;
        cut_ = *answer;
        return cut_;
    }

    // How long to wait before asking again: until the grace is over, or a
    // little while.
    [[nodiscard]] Clock::duration next(Clock::duration left) const
    {
        constexpr auto step = std::chrono::milliseconds(5);
        if (!tail_.cut || decided_) {
            return left;
        }
        if (verdict_at_ && !told_) {
            return std::clamp<Clock::duration>(*verdict_at_ + pause_grace - Clock::now(),
                                               Clock::duration::zero(), left);
        }
        return std::min<Clock::duration>(left, step);
    }

    // A run ended by us: what it wrote by the end of its grace.
    void note(Outcome& outcome) const
    {
        if (!cut_ || !outcome.exit.timed_out) {
            return;
        }
        outcome.cut = true;
        outcome.exit.timed_out = false;
        outcome.out.resize(std::min(outcome.out.size(), kept_out_));
        outcome.err.resize(std::min(outcome.err.size(), kept_err_));
    }

  private:
    Child& child_;
    Slot& slot_;
    const Tail& tail_;
    std::optional<Clock::time_point> verdict_at_;
    bool told_ = false;
    bool decided_ = false;
    bool cut_ = false;
    std::size_t kept_out_ = 0;
    std::size_t kept_err_ = 0;
};

// Collects the rest of a run, which ends within the timeout or is stopped
// then, unless it is cut after its verdict.
void finish_in_time(Child& child, Outcome& outcome, Clock::duration timeout, Lingering& lingering)
{
    const auto deadline = Clock::now() + timeout;
    const auto left = [&deadline] {
        return std::max(deadline - Clock::now(), Clock::duration::zero());
    };
    while (left() > Clock::duration::zero() && child.running() && !lingering.cut()) {
        child.wait_end(lingering.next(left()));
    }
    finish_bounded(child, outcome, lingering.cut() ? Clock::duration::zero() : left());
    lingering.note(outcome);
}

bool longer_than(const std::string& out, std::size_t size)
{
    return out.size() > size;
}

// Collects the rest of a run whose input stays open, which must end by
// itself.  Where the system says that it is blocked reading more input,
// and stays so, with nothing more to come it never will: it is stopped
// then, not at the deadline, and counts as stopped at it.
void finish_open(Child& child, Outcome& outcome, Clock::duration timeout, Lingering& lingering)
{
    constexpr int confirmations = 3; // answers in a row, its output unchanged
    constexpr auto step = std::chrono::milliseconds(5);
    const auto deadline = Clock::now() + timeout;
    int waiting_seen = 0;
    while (Clock::now() < deadline && child.running() && !lingering.cut()) {
        const std::optional<bool> waiting = child.waiting_for_input();
        if (!waiting) {
            break;
        }
        waiting_seen = *waiting ? waiting_seen + 1 : 0;
        if (waiting_seen == confirmations) {
            outcome.waits_for_input = true;
            break;
        }
        const std::size_t seen = child.out().size();
        const auto wait = std::min<Clock::duration>(deadline - Clock::now(), step);
        if (child.output_ended()) {
            child.wait_end(wait); // nothing more to read: woken by its end
        } else if (child.read_until(
                       [seen](const std::string& out) { return longer_than(out, seen); }, wait)) {
            waiting_seen = 0;
        }
    }
    if (outcome.waits_for_input) {
        finish_bounded(child, outcome, Clock::duration::zero());
    } else {
        finish_in_time(child, outcome, std::max(deadline - Clock::now(), Clock::duration::zero()),
                       lingering);
    }
    outcome.waits_for_input = outcome.waits_for_input && outcome.exit.timed_out;
}

// Waits, where the system cannot say whether the program waits for input,
// for what it writes before it does: until it has written size bytes, or
// has written something and then nothing more for a while, or the timeout
// passes.
void await_greeting(Child& child, std::size_t size, Clock::time_point deadline)
{
    while (Clock::now() < deadline && child.out().size() < size) {
        const std::size_t seen = child.out().size();
        const auto left = deadline - Clock::now();
        const bool grew =
            child.read_until([seen](const std::string& out) { return longer_than(out, seen); },
                             seen == 0 ? left : std::min<Clock::duration>(left, a_while));
        if (!grew) {
            break;
        }
    }
}

// Waits until the program waits for input, or has ended, or the timeout
// passes.  Where the system says that one of the run's processes is blocked
// reading its input, all it wrote before has been written: nothing is
// timed.  Asked again soon after it starts or writes, as it then is about to
// read, and every couple of milliseconds after that.  Elsewhere, a quiet
// period after the greeting stands for it; if quiet_after, a second one
// after anything more, which the program wrote while it should have been
// waiting.
void await_waiting(Child& child, std::size_t size, Clock::duration timeout, bool quiet_after)
{
    constexpr auto step = std::chrono::milliseconds(2);
    constexpr auto glance = std::chrono::microseconds(200);
    constexpr int glances = 3; // each time it has written something
    const auto deadline = Clock::now() + timeout;
    int glanced = 0;
    while (Clock::now() < deadline) {
        const std::optional<bool> waiting = child.waiting_for_input();
        if (!waiting) {
            break;
        }
        if (*waiting || !child.running()) {
            child.collect_written();
            return;
        }
        if (glanced < glances) {
            ++glanced;
            std::this_thread::sleep_for(glance);
            continue;
        }
        const std::size_t seen = child.out().size();
        if (child.read_until([seen](const std::string& out) { return longer_than(out, seen); },
                             std::min<Clock::duration>(deadline - Clock::now(), step))) {
            glanced = 0;
        }
    }
    await_greeting(child, size, deadline);
    if (quiet_after) {
        const std::size_t seen = child.out().size();
        child.read_until([seen](const std::string& out) { return longer_than(out, seen); },
                         std::min<Clock::duration>(
                             std::max(deadline - Clock::now(), Clock::duration::zero()), a_while));
    }
}

} // namespace

Outcome Launcher::run(const Run& run, Slot& slot, const Tail& tail) const
{
    // A run that could not be made (no scratch folder, no pipe, no process
    // or memory to start it with, no sandbox) is our trouble, not the
    // program's: it is tried again, a little later, before it is reported.
    const auto started = Clock::now();
    Outcome outcome = try_run(run, slot, tail);
    for (int attempt = 1; attempt < 4 && (!outcome.failure.empty() ||
                                          outcome.exit.start_error == StartError::no_resources ||
                                          outcome.exit.start_error == StartError::sandbox);
         ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
        outcome = try_run(run, slot, tail);
    }
    outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return outcome;
}

namespace {

Stdio null_device()
{
#ifdef _WIN32
    return Stdio::file("NUL");
#else
    return Stdio::file("/dev/null");
#endif
}

Stdio input_of(Run::Input in)
{
    switch (in) {
    case Run::Input::pipe:
        return Stdio::pipe();
    case Run::Input::closed:
        return Stdio::closed();
    case Run::Input::null_device:
        break;
    }
    return null_device();
}

Stdio output_of(Run::Output out)
{
    switch (out) {
    case Run::Output::pipe:
        return Stdio::pipe();
    case Run::Output::closed:
        return Stdio::closed();
    case Run::Output::full_device:
        return Stdio::file("/dev/full");
    case Run::Output::null_device:
        break;
    }
    return null_device();
}

} // namespace

Outcome Launcher::try_run(const Run& run, Slot& slot, const Tail& tail) const
{
    Outcome outcome;
    const auto timeout = options_.timeout;
    // A sound run needs a few milliseconds of CPU time, through an emulator
    // some more; one that has used a twentieth of its deadline (100 ms by
    // default, some thirty times what a sound run needs; through an
    // emulator, half) goes on computing, most likely until the deadline.
    // It then runs on what CPU the others leave, and gives its slot to the
    // next run: a sound but slow one lowered so still has the rest of its
    // deadline, at the lowest priority, for what it has left to do.
    // One that sleeps, or waits on anything but us, gives its slot back
    // while it does.
    const auto busy = timeout / (options_.emulator.empty() ? 20 : 2);
    const auto share = [&slot, busy](Child& child) {
        child.when_busy(busy, [&slot] { slot.lower(); });
        child.when_asleep([&slot](bool asleep) { asleep ? slot.asleep() : slot.awake(); });
    };
    slot.awake(); // an earlier try may have ended asleep
    try {
        switch (run.feed) {
        case Run::Feed::pipe: {
            // Its peak memory, the huge runs' measure.
            sign_check::Limits limits = limits_;
            limits.fresh = run.baseline;
            Child child(program_, input_of(run.in), output_of(run.out), limits);
            share(child);
            if (run.in == Run::Input::pipe) {
                child.send(run.input, timeout);
                child.close_input();
            }
            Lingering lingering(child, slot, tail);
            finish_in_time(child, outcome, timeout, lingering);
            break;
        }
        case Run::Feed::held_open: {
            Child child(program_, Stdio::pipe(), Stdio::pipe(), limits_);
            share(child);
            child.send(run.input, timeout);
            // With nothing typed yet, there is nothing to answer early.
            await_waiting(child, run.greeting, timeout, !run.input.empty());
            outcome.before_input = child.out();
            child.send(run.then, timeout);
            Lingering lingering(child, slot, tail);
            if (run.end_after) {
                child.close_input();
                finish_in_time(child, outcome, timeout, lingering);
            } else {
                finish_open(child, outcome, timeout, lingering);
            }
            break;
        }
#ifndef _WIN32
        case Run::Feed::terminal: {
            Child child(program_, Child::Terminal{}, limits_);
            share(child);
            await_waiting(child, run.greeting, timeout, false);
            outcome.before_input = child.out();
            child.send(run.input, timeout);
            Lingering lingering(child, slot, tail);
            finish_open(child, outcome, timeout, lingering);
            break;
        }
        case Run::Feed::shared_file: {
            const TempFile file(run.input);
            const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                throw std::system_error(errno, std::generic_category(), file.path());
            }
            {
                Child child(program_, Stdio::shared(fd), Stdio::pipe(), limits_);
                share(child);
                finish_bounded(child, outcome, timeout);
            }
            outcome.offset = lseek(fd, 0, SEEK_CUR);
            ::close(fd);
            break;
        }
        case Run::Feed::huge: {
            sign_check::Limits limits = limits_;
            limits.cpu_time = huge_timeout * (options_.emulator.empty() ? 1 : emulated_slower);
            limits.fresh = true; // its peak memory is compared with the baseline's
            const auto deadline =
                Clock::now() + std::max<Clock::duration>(limits.cpu_time, timeout);
            const auto left = [&deadline] {
                return std::max(deadline - Clock::now(), Clock::duration::zero());
            };
            // Not shared: going through a long input takes CPU time.
            Child child(program_, Stdio::pipe(), Stdio::pipe(), limits);
            if (child.send(run.input, left()) && child.send_repeated(run.unit, run.size, left())) {
                child.send(run.then, left());
            }
            child.close_input();
            finish_bounded(child, outcome, left());
            break;
        }
#else
        case Run::Feed::terminal:
        case Run::Feed::shared_file:
        case Run::Feed::huge:
            break;
#endif
        }
    } catch (const std::exception& error) {
        outcome.failure = error.what();
    }
    return outcome;
}

void Launcher::done() const
{
    sign_check::runs_over(program_);
}

void Slots::take(bool ahead)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (waiting_.empty() && free()) {
        ++computing_;
        ++existing_;
        return;
    }
    Waiter waiter{ahead, false, {}};
    const auto after = ahead ? std::find_if(waiting_.begin(), waiting_.end(),
                                            [](const Waiter* other) { return !other->ahead; })
                             : waiting_.end();
    // Out of the queue again before it returns: give() takes it out as it gives.
    // cppcheck-suppress danglingLifetime
    waiting_.insert(after, &waiter);
    give();
    waiter.woken.wait(lock, [&waiter] { return waiter.given; });
}

void Slots::give()
{
    while (!waiting_.empty() && free()) {
        Waiter* first = waiting_.front();
        waiting_.pop_front();
        ++computing_;
        ++existing_;
        first->given = true;
        first->woken.notify_one();
    }
}

void Slots::release()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    --computing_;
    give();
}

void Slots::reclaim()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    ++computing_;
}

void Slots::leave()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    --existing_;
    give();
}

Slot::~Slot()
{
    if (state_ == State::computing) {
        slots_->release();
    }
    slots_->leave();
}

void Slot::asleep()
{
    if (state_ == State::computing) {
        state_ = State::asleep;
        slots_->release();
    }
}

void Slot::awake()
{
    if (state_ == State::asleep) {
        state_ = State::computing;
        slots_->reclaim();
    }
}

void Slot::answered()
{
    asleep();
}

void Slot::give_back()
{
    if (state_ == State::computing) {
        slots_->release();
    }
    if (state_ != State::lowered) {
        state_ = State::waiting;
    }
}

void Slot::lower()
{
    if (state_ == State::computing) {
        slots_->release();
    }
    if (state_ != State::lowered && lowered_) {
        lowered_();
    }
    state_ = State::lowered;
}

namespace {

// Of each run with input left open, whether it paused after its verdict,
// once that is known; and so whether a run is to be cut: once
// pauses_before_cut of those before it paused, and never while they cannot
// tell yet, so that the runs cut are always the same.  Its caller locks.
class Pauses {
  public:
    explicit Pauses(const std::vector<Run>& runs)
        : runs_(runs), paused_(runs.size(), State::no), released_(runs.size(), false)
    {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            paused_[i] = input_left_open(runs[i]) ? State::not_known : State::no;
        }
    }

    // Still running its grace after its verdict.
    void lingers(std::size_t i)
    {
        if (input_left_open(runs_[i])) {
            paused_[i] = State::yes;
        }
    }

    void ended(std::size_t i, const Outcome& outcome)
    {
        if (input_left_open(runs_[i])) {
            paused_[i] = !outcome.not_run && paused_after_verdict(outcome) ? State::yes : State::no;
        }
    }

    [[nodiscard]] std::optional<bool> cut(std::size_t i) const
    {
        const auto before = paused_.begin() + static_cast<std::ptrdiff_t>(i);
        const auto yes = std::count(paused_.begin(), before, State::yes);
        const auto not_known = std::count(paused_.begin(), before, State::not_known);
        if (yes >= pauses_before_cut) {
            return true;
        }
        return yes + not_known < pauses_before_cut ? std::optional<bool>(false) : std::nullopt;
    }

    // Whether run i, given end of input, is no longer to be counted in
    // flight: once it is to be cut (answer), or once it has ended; true once.
    bool let_go(std::size_t i, std::optional<bool> answer = true)
    {
        const bool first = runs_[i].given_end && answer.value_or(false) && !released_[i];
        released_[i] = released_[i] || first;
        return first;
    }

  private:
    enum class State { not_known, yes, no };
    const std::vector<Run>& runs_;
    std::vector<State> paused_;
    std::vector<bool> released_;
};

bool stopped_at_deadline(const Outcome& outcome)
{
    return outcome.exit.timed_out && !outcome.output_capped;
}

// The runs given end of input after the one in which the program was
// stopped stuck_after times, in the plan's order, as not run.
void leave_out_past_stuck(const std::vector<Run>& runs, std::vector<Outcome>& outcomes,
                          int stuck_after)
{
    int stopped = 0;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        if (!runs[i].given_end) {
            continue;
        }
        if (stopped >= stuck_after) {
            outcomes[i] = Outcome{};
            outcomes[i].not_run = true;
        } else if (!outcomes[i].not_run && stopped_at_deadline(outcomes[i])) {
            ++stopped;
        }
    }
}

} // namespace

std::vector<Outcome> make_runs(const Launcher& launcher, const std::vector<Run>& runs,
                               const Options& options, Slots& slots, int stuck_after)
{
    std::vector<Outcome> outcomes(runs.size());
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t next = 0;
    int stuck = 0;
    int in_flight = 0;    // runs given end of input
    bool stalled = false; // one run was stopped at the deadline, or lowered
    const auto given_end = [&runs](std::size_t i) { return runs[i].given_end; };
    Pauses pauses(runs);
    // A run given end of input that is to be cut cannot be stopped at the
    // deadline: it is no longer in flight for stuck_after.
    const auto cut = [&](std::size_t i) {
        const std::lock_guard<std::mutex> guard(mutex);
        const std::optional<bool> answer = pauses.cut(i);
        in_flight -= static_cast<int>(pauses.let_go(i, answer));
        ended.notify_all();
        return answer;
    };
    const auto lingers = [&](std::size_t i) {
        const std::lock_guard<std::mutex> guard(mutex);
        pauses.lingers(i);
    };
    // The runs start in the order planned, and the runs left out are always
    // the same: the runs given end of input after the one in which the
    // program was stopped stuck_after times, in the plan's order.  Until a
    // run is stopped at the deadline or lowered, those start as any other
    // (a program that sleeps a while in each run has them all in flight);
    // from then on, only while the runs stopped and those in flight could
    // not reach stuck_after, so that few more are made than are kept.
    // Those made past that one are dropped at the end.
    const auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            ended.wait(lock, [&] {
                return next >= runs.size() || !given_end(next) || stuck >= stuck_after ||
                       !stalled || stuck + in_flight < stuck_after;
            });
            if (next >= runs.size()) {
                return;
            }
            const std::size_t i = next++;
            const bool counted = given_end(i);
            if (counted && stuck >= stuck_after) {
                outcomes[i].not_run = true;
                pauses.ended(i, outcomes[i]);
                continue;
            }
            in_flight += counted ? 1 : 0;
            const bool ahead = stalled;
            lock.unlock();
            Outcome outcome;
            {
                const Tail tail{[&lingers, i] { lingers(i); }, [&cut, i] { return cut(i); }};
                Slot slot(slots, ahead, [&] {
                    const std::lock_guard<std::mutex> spinning(mutex);
                    stalled = true;
                });
                outcome = launcher.run(runs[i], slot, tail);
            }
            lock.lock();
            outcomes[i] = std::move(outcome);
            pauses.ended(i, outcomes[i]);
            const bool deadline = stopped_at_deadline(outcomes[i]);
            stalled = stalled || (deadline && !outcomes[i].waits_for_input);
            if (counted) {
                in_flight -= static_cast<int>(pauses.let_go(i));
                stuck += deadline ? 1 : 0;
            }
            ended.notify_all();
        }
    };
    on_threads(std::min<std::size_t>(options.runs_at_once, runs.size()), work);
    leave_out_past_stuck(runs, outcomes, stuck_after);
    return outcomes;
}

void on_threads(std::size_t threads, const std::function<void()>& work,
                const std::function<std::thread(const std::function<void()>&)>& start)
{
    std::vector<std::thread> pool;
    try {
        while (pool.size() + 1 < threads) {
            pool.push_back(start(work));
        }
    } catch (const std::system_error&) {
        // As many as there are: the work waits for none in particular.
    }
    std::exception_ptr failure;
    try {
        work();
    } catch (...) {
        failure = std::current_exception();
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace sign_check::verify
