/*
 * Turns the options into a list of runs, makes those runs in child processes and returns what each
 * one did. plan_probes describes the runs as plain Probe data; run_probes hands them to a pool of
 * threads, and outcome i belongs to probe i. The threads share one Launcher, whose limits are
 * fixed at construction and whose run is const. Launcher::run repeats an attempt that could not
 * start, while try_run performs a single attempt, choosing by the probe's kind when to send input,
 * when to close it and when to look at the output.
 */
#include "probe.hpp"

#include "cases.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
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

// Becomes the output limit of each run, and cap_text reports it in whole KiB, so a value that is
// not a multiple of 1024 would be rounded down in the messages.
constexpr std::size_t output_cap = std::size_t{64} * 1024;
// CPU time for one run: far more than a run takes, even for a long input.
constexpr auto cpu_limit = std::chrono::seconds(30);
// The silence after which a program that has begun to write is taken to have paused. Shorter, it
// could cut off a slow greeting; longer, it delays each held-open run that falls short of the
// expected size.
constexpr auto a_while = std::chrono::milliseconds(300);
// A long input takes a while to go through a pipe, whatever the program;
// through an emulator, which runs the program many times slower, longer.
constexpr auto huge_timeout = std::chrono::seconds(60);
// Multiplies huge_timeout when an emulator is set: 60 s becomes 300 s.
constexpr int emulated_slower = 5;

constexpr std::size_t mib = std::size_t{1024} * 1024;

// The first bytes of a file that the system can run: a compiled program
// (ELF, Mach-O, or a Windows PE, "MZ") or a script ("#!").
bool looks_runnable(const std::filesystem::path& path)
{
    // A file that cannot be opened reads as zero bytes, matches no prefix and so counts as not
    // runnable.
    std::ifstream file(path, std::ios::binary);
    std::array<char, 4> head{};
    file.read(head.data(), head.size());
    // Only the bytes really read are compared, so the zeros that fill head in a file shorter than
    // four bytes play no part.
    const auto got = static_cast<std::size_t>(file.gcount());
    const std::string_view bytes(head.data(), got);
    const auto starts = [&bytes](std::string_view magic) {
        // substr stops at the end of bytes instead of throwing, so a file of one byte is simply
        // unequal to a longer prefix.
        return bytes.substr(0, magic.size()) == magic;
    };
    // The literal is in two pieces because a hex escape takes in every hex digit that follows, and
    // the E of ELF is one.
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
    // A signal not in the table gives an empty string, which leaves describe_ending with the bare
    // number.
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
    // The error_code overload does not throw for a path that cannot be resolved; the path is then
    // used as given.
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(program, error);
    return error ? std::filesystem::path(program) : path;
}

} // namespace

// Writes the shortest decimal form: 2000 ms gives "2 s", 1500 ms goes from ".500" to "1.5 s", and
// 50 ms keeps its leading zero as "0.05 s". The loop that drops zeros must stop at a digit, since
// it is entered only when the remainder is not 0.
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

// The reasons for which the runner stopped a program are tested before the exit status and the
// signal, so they win when several are set. A run that both hit the cap and timed out is described
// by the cap.
std::string describe_ending(const Outcome& outcome)
{
    const Exit& exit = outcome.exit;
    if (outcome.output_capped) {
        return "stopped after writing " + cap_text();
    }
    if (exit.timed_out) {
        return "stopped at the deadline";
    }
    if (exit.exited) {
        return "exit status " + std::to_string(exit.status);
    }
    return "signal " + std::to_string(exit.signal) + signal_name(exit.signal);
}

// A memory_mib of 0 stays 0 after the multiplication and so keeps its meaning of no limit. Both
// the constructor and the huge runs, which copy limits_ and change the CPU time, start from these
// values.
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

// Does not throw for an unusable program but records the first problem found. The tests go from
// general to particular, so that a missing file is not reported as one without execute permission.
// The messages quote the path as the user gave it, not the absolute one.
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

// Collects the rest of the run; the runner stops it at the deadline or once
// it has written more than the cap.
void finish_bounded(Child& child, Outcome& outcome, Clock::duration timeout)
{
    // finish must come first: it collects the output still to come, and out() and err() are copied
    // after it. Going over the limit on either stream counts as capped.
    outcome.exit = child.finish(timeout);
    outcome.output_capped = outcome.exit.overflowed != Stream::none;
    outcome.left_processes = outcome.exit.left_running;
    outcome.files_left = outcome.exit.files_left;
    outcome.out = child.out();
    outcome.err = child.err();
}

bool longer_than(const std::string& out, std::size_t size)
{
    return out.size() > size;
}

// Waits for what the program writes before it waits for input: until it has
// written size bytes, or has written something and then nothing more for a
// while, or the timeout passes.
void await_greeting(Child& child, std::size_t size, Clock::duration timeout)
{
    // One deadline covers the whole wait, so a program that writes a byte at a time cannot extend
    // it. With a size of 0 the loop is not entered.
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline && child.out().size() < size) {
        const std::size_t seen = child.out().size();
        const auto left = deadline - Clock::now();
        // Until the first byte arrives, the wait may use all the time left, since a slow start is
        // not a pause. After that 300 ms of silence ends it: a program that writes 10 of 40
        // expected bytes and then waits for input is released after that pause, not at the
        // timeout.
        const bool grew =
            child.read_until([seen](const std::string& out) { return longer_than(out, seen); },
                             seen == 0 ? left : std::min<Clock::duration>(left, a_while));
        if (!grew) {
            break;
        }
    }
}

} // namespace

Outcome Launcher::run(const Probe& probe) const
{
    // A run that could not be made (no scratch folder, no pipe, no process
    // or memory to start it with, no sandbox) is our trouble, not the
    // program's: it is tried again, a little later, before it is reported.
    Outcome outcome = try_run(probe);
    for (int attempt = 1; attempt < 4 && (!outcome.failure.empty() ||
                                          outcome.exit.start_error == StartError::no_resources ||
                                          outcome.exit.start_error == StartError::sandbox);
         ++attempt) {
        // The pauses are 50, 100 and 150 ms, so there are at most four attempts and 300 ms of
        // sleeping. Each attempt replaces the whole outcome, and the last one is returned even if
        // it failed too.
        std::this_thread::sleep_for(std::chrono::milliseconds(50 * attempt));
        outcome = try_run(probe);
    }
    return outcome;
}

// Makes one attempt. The Child is local to its case, so it is destroyed before the function
// returns, also when something throws.
Outcome Launcher::try_run(const Probe& probe) const
{
    Outcome outcome;
    const auto timeout = options_.timeout;
    try {
        switch (probe.kind) {
        case Probe::Kind::dialogue:
        case Probe::Kind::no_number:
        case Probe::Kind::small:
        case Probe::Kind::unwritable:
        case Probe::Kind::closed_input: {
            // Both ends start as pipes, and the probe's in and out then replace them; the five
            // kinds handled here differ only in those fields and in their input.
            Stdio in = Stdio::pipe();
            Stdio out = Stdio::pipe();
            if (probe.in == Probe::Input::closed) {
                in = Stdio::closed();
            }
            if (probe.out == Probe::Output::closed) {
                out = Stdio::closed();
            }
#ifndef _WIN32
            if (probe.out == Probe::Output::full_device) {
                // Opening this device succeeds but each write to it fails for lack of space, which
                // shows whether the program notices failed output.
                out = Stdio::file("/dev/full");
            }
            if (probe.in == Probe::Input::null_device) {
                in = Stdio::file("/dev/null");
            }
#else
            if (probe.in == Probe::Input::null_device) {
                in = Stdio::file("NUL");
            }
#endif
            Child child(program_, in, out, limits_);
            // Only a pipe has an end on this side to write to and close. Without the close the
            // program would wait for more input until the deadline.
            if (probe.in == Probe::Input::pipe) {
                child.send(probe.input, timeout);
                child.close_input();
            }
            finish_bounded(child, outcome, timeout);
            break;
        }
        case Probe::Kind::prompt_first: {
            Child child(program_, Stdio::pipe(), Stdio::pipe(), limits_);
            // The input pipe is open and empty during this wait, so what arrives was written
            // without any input. It must be copied to before_input before close_input, after which
            // the program may write its answer.
            await_greeting(child, probe.size, timeout);
            outcome.before_input = child.out();
            child.close_input();
            finish_bounded(child, outcome, timeout);
            break;
        }
        case Probe::Kind::typing: {
            Child child(program_, Stdio::pipe(), Stdio::pipe(), limits_);
            child.send(probe.input, timeout);
            await_greeting(child, probe.size, timeout);
            // Counted after the greeting has settled, so that any growth in the next 300 ms is an
            // answer to the first part alone. For "-" followed by "3\n", that would be an answer
            // given before the number was complete.
            const std::size_t seen = child.out().size();
            outcome.answered_early = child.read_until(
                [seen](const std::string& out) { return longer_than(out, seen); }, a_while);
            outcome.before_input = child.out();
            child.send(probe.then, timeout);
            // Input stays open: the program must end by itself.
            finish_bounded(child, outcome, timeout);
            break;
        }
#ifndef _WIN32
        case Probe::Kind::terminal: {
            Child child(program_, Child::Terminal{}, limits_);
            await_greeting(child, probe.size, timeout);
            outcome.before_input = child.out();
            child.send(probe.input, timeout);
            finish_bounded(child, outcome, timeout);
            break;
        }
        case Probe::Kind::shared_file: {
            const TempFile file(probe.input);
            // O_CLOEXEC matters because other threads start children at the same time, and those
            // would otherwise inherit this descriptor.
            const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                throw std::system_error(errno, std::generic_category(), file.path());
            }
            {
                Child child(program_, Stdio::shared(fd), Stdio::pipe(), limits_);
                finish_bounded(child, outcome, timeout);
            }
            // The child read through the same open file description, so its reads moved this
            // position too. It is taken after the Child is gone and shows how much the program
            // consumed, including what it buffered but did not use.
            outcome.offset = lseek(fd, 0, SEEK_CUR);
            ::close(fd);
            break;
        }
        case Probe::Kind::huge: {
            sign_check::Limits limits = limits_;
            // The limits are a copy, since limits_ is shared by all runs. The CPU limit and the
            // deadline are raised together; otherwise the shorter one would end a long run early.
            limits.cpu_time = huge_timeout * (options_.emulator.empty() ? 1 : emulated_slower);
            const auto deadline =
                Clock::now() + std::max<Clock::duration>(limits.cpu_time, timeout);
            // Both sends and the finish draw on the same deadline; the clamp at zero keeps a late
            // call from passing a negative wait.
            const auto left = [&deadline] {
                return std::max(deadline - Clock::now(), Clock::duration::zero());
            };
            Child child(program_, Stdio::pipe(), Stdio::pipe(), limits);
            // A failed send skips the ones after it, as when the program has stopped reading, but
            // the input is still closed and the outcome collected.
            if (child.send(probe.input, left()) &&
                child.send_repeated(probe.unit, probe.size, left())) {
                child.send(probe.then, left());
            }
            child.close_input();
            finish_bounded(child, outcome, left());
            break;
        }
#else
        // These kinds return an untouched Outcome here; plan_probes adds them only where
        // posix_checks holds.
        case Probe::Kind::terminal:
        case Probe::Kind::shared_file:
        case Probe::Kind::huge:
            break;
#endif
        }
    } catch (const std::exception& error) {
        // Besides reporting the trouble to run, which then tries again, this keeps the exception
        // inside the worker thread, where escaping would end the whole process.
        outcome.failure = error.what();
    }
    return outcome;
}

namespace {

Probe probe_of(Probe::Kind kind, const char* check, std::string input = {}, std::string shown = {})
{
    Probe probe;
    probe.kind = kind;
    probe.check = check;
    // Must precede the move of input on the next line, or the default text would be taken from a
    // moved-from string.
    probe.shown = shown.empty() ? input : std::move(shown);
    probe.input = std::move(input);
    return probe;
}

// What is typed before the pause, what is typed after it, and the verdict on the two together. The
// texts are views, so they must outlive the planning; literals do.
struct Typing {
    std::string_view first;
    std::string_view then;
    std::string_view verdict;
};

// Input held open, typed in two goes.
Probe typing_probe(const char* check, const Typing& typing, std::size_t greeting_size)
{
    // The shown text joins both parts, so "-" and "3\n" appear as the one input they form, while
    // input holds only the first.
    Probe probe = probe_of(Probe::Kind::typing, check, std::string(typing.first),
                           std::string(typing.first) + std::string(typing.then));
    probe.then = std::string(typing.then);
    probe.verdict = typing.verdict;
    probe.size = greeting_size;
    return probe;
}

void add_typings(std::vector<Probe>& probes, const char* check,
                 const std::array<Typing, 3>& typings, std::size_t greeting_size)
{
    std::transform(typings.begin(), typings.end(), std::back_inserter(probes),
                   [check, greeting_size](const Typing& typing) {
                       return typing_probe(check, typing, greeting_size);
                   });
}

// The runs given end of input: they go first, since with end of input given
// every program has to end, so these are the ones that show a stuck program
// soonest.
void plan_piped(std::vector<Probe>& probes)
{
    // Does not consult the runs filter: these probes are planned whichever checks are chosen.
    for (const Case& c : cases()) {
        Probe probe =
            probe_of(c.no_number ? Probe::Kind::no_number : Probe::Kind::dialogue,
                     c.no_number ? check::no_number : check::dialogue, std::string(c.input));
        probe.verdict = c.verdict;
        probes.push_back(probe);
    }
    // Empty input once more: the same verdict every time.
    probes.push_back(probe_of(Probe::Kind::no_number, check::no_number));
    Probe null_device =
        probe_of(Probe::Kind::no_number, check::no_number, {},
                 posix_checks ? "(standard input is /dev/null)" : "(standard input is NUL)");
    // Without this the probe would be one more empty input; try_run chooses the device by this
    // field, not by the kind.
    null_device.in = Probe::Input::null_device;
    probes.push_back(null_device);
}

void plan_held_open(std::vector<Probe>& probes, const Options& options,
                    const std::function<bool(const char*)>& runs)
{
    // The exact byte count of title and prompt lets await_greeting return as soon as they are
    // complete. It depends on the line end: with "\r\n" each line break adds one byte.
    const std::size_t greeting =
        as_written(title, options.line_end).size() + as_written(prompt, options.line_end).size();
    if (runs(check::prompt_first)) {
        Probe probe = probe_of(Probe::Kind::prompt_first, check::prompt_first, {},
                               "(nothing yet, input held open)");
        probe.size = greeting;
        probes.push_back(probe);
    }
    // One set of runs serves both checks, so either one is enough to plan it, and the probes carry
    // the name interactive in both cases.
    if (runs(check::interactive) || runs(check::no_pause)) {
        // The cases are a number after a silent start, blank lines before the number, and a sign
        // separated from its digit.
        add_typings(probes, check::interactive,
                    {Typing{"", "42\n", positive}, Typing{"\n\n   \t\n", "-7\n", negative},
                     Typing{"-", "3\n", negative}},
                    greeting);
    }
    if (options.strict && runs(check::non_digit_end)) {
        // No line end follows these numbers and the input stays open, so the program has to finish
        // on the x, the space or the tab alone.
        add_typings(
            probes, check::non_digit_end,
            {Typing{"", "42x", positive}, Typing{"", "-8 ", negative}, Typing{"", "0\t", zero}},
            greeting);
    }
    if (posix_checks && runs(check::terminal)) {
        // Enter sends a carriage return, which a terminal in its usual mode turns into a line feed
        // for the program.
        Probe probe = probe_of(Probe::Kind::terminal, check::terminal, "-12\r",
                               "-12 and Enter, typed at a terminal");
        probe.verdict = negative;
        // Each line end is CR LF at a terminal.
        probe.size = as_written(std::string(title) + std::string(prompt), "\r\n").size();
        probes.push_back(probe);
    }
}

// Here size is the total number of bytes to send, not a greeting length or a count of repeats. The
// long text is described by unit and size instead of being stored in the probe.
Probe huge_probe(const char* check, std::string_view unit, std::size_t size, std::string then,
                 std::string_view verdict, std::string shown)
{
    Probe probe = probe_of(Probe::Kind::huge, check, {}, std::move(shown));
    probe.unit = unit;
    probe.size = size;
    probe.then = std::move(then);
    probe.verdict = verdict;
    return probe;
}

void plan_strict(std::vector<Probe>& probes, const std::function<bool(const char*)>& runs)
{
    if (runs(check::leaves_rest)) {
        struct Leftover {
            std::string_view contents;
            std::string_view verdict;
            long offset;
        };
        // The offset lies just past the number: 1 for "5-3\n", 5 for two blanks and "-12", and 0
        // for "abc", where no character belongs to a number.
        for (const Leftover& leftover :
             {Leftover{"5-3\n", positive, 1}, Leftover{"  -12abc", negative, 5},
              Leftover{"abc", zero, 0}}) {
            Probe probe = probe_of(Probe::Kind::shared_file, check::leaves_rest,
                                   std::string(leftover.contents));
            probe.verdict = leftover.verdict;
            probe.offset = leftover.offset;
            probes.push_back(probe);
        }
    }
    if (runs(check::memory_digits) || runs(check::memory_blanks)) {
        // Planned once for both memory checks, under the name memory_digits even when only
        // memory_blanks was chosen.
        probes.push_back(probe_of(Probe::Kind::small, check::memory_digits, "42\n"));
    }
    if (runs(check::memory_digits)) {
        probes.push_back(huge_probe(check::memory_digits, "0", 100'000'000, "5\n", positive,
                                    "100 million zeros, then 5"));
    }
    if (runs(check::memory_blanks)) {
        // The unit has 6 bytes, so 300 MiB (314,572,800 bytes) is exactly 52,428,800 repeats.
        probes.push_back(huge_probe(check::memory_blanks, " \t\n\v\f\r", 300 * mib, "-7\n",
                                    negative, "300 MiB of white space, then -7"));
    }
    if (runs(check::unwritable)) {
        Probe full = probe_of(Probe::Kind::unwritable, check::unwritable, "5\n",
                              "5 (standard output is /dev/full)");
        full.out = Probe::Output::full_device;
        probes.push_back(full);
        // Starts as a copy, so input and check stay the same and only the output and its
        // description differ.
        Probe closed = full;
        closed.out = Probe::Output::closed;
        closed.shown = "5 (standard output closed)";
        probes.push_back(closed);
    }
    if (runs(check::closed_input)) {
        Probe probe =
            probe_of(Probe::Kind::closed_input, check::closed_input, {}, "(standard input closed)");
        probe.in = Probe::Input::closed;
        probes.push_back(probe);
    }
}

} // namespace

// The order of the list matters, because run_probes starts probes in that order: the piped ones
// come first to reveal a stuck program early, and the costly strict ones last.
std::vector<Probe> plan_probes(const Options& options, const std::function<bool(const char*)>& runs)
{
    std::vector<Probe> probes;
    plan_piped(probes);
    plan_held_open(probes, options, runs);
    if (posix_checks && options.strict) {
        plan_strict(probes, runs);
    }
    return probes;
}

std::vector<Outcome> run_probes(const Launcher& launcher, const std::vector<Probe>& probes,
                                const Options& options, int stuck_after)
{
    // Sized in advance, so each thread writes to its own element without a lock and nothing is
    // reallocated meanwhile.
    std::vector<Outcome> outcomes(probes.size());
    std::atomic<std::size_t> next{0};
    std::atomic<int> stuck{0};
    const auto work = [&] {
        // The atomic increment gives each index to one thread. A thread stops at its first index
        // past the end, so next finishes above the number of probes.
        for (std::size_t i = next++; i < probes.size(); i = next++) {
            const Probe& probe = probes[i];
            const bool given_end =
                probe.kind == Probe::Kind::dialogue || probe.kind == Probe::Kind::no_number;
            // Runs already in flight are not cut short, so more than stuck_after may time out:
            // with a limit of 3 and 8 threads, up to 10. Probes with held-open input are still
            // made, since this rule covers only those given end of input.
            if (given_end && stuck.load() >= stuck_after) {
                outcomes[i].not_run = true;
                continue;
            }
            outcomes[i] = launcher.run(probe);
            // A program stopped for writing too much was busy, not stuck, and does not count.
            if (given_end && outcomes[i].exit.timed_out && !outcomes[i].output_capped) {
                ++stuck;
            }
        }
    };
    // At least one thread, even if runs_at_once is 0, and no more threads than probes: 8 allowed
    // and 3 probes give 3.
    const std::size_t threads =
        std::max<std::size_t>(1, std::min<std::size_t>(options.runs_at_once, probes.size()));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    // All threads must be joined before the return, since work refers to the local counters and
    // outcomes.
    for (std::thread& thread : pool) {
        thread.join();
    }
    return outcomes;
}

} // namespace sign_check::verify
