#include "probe.hpp"

#include "cases.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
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

constexpr std::size_t output_cap = 64 * 1024;
// CPU time for one run: far more than a run takes, even for a long input.
constexpr auto cpu_limit = std::chrono::seconds(30);
constexpr auto a_while = std::chrono::milliseconds(300);
// A long input takes a while to go through a pipe, whatever the program.
constexpr auto huge_timeout = std::chrono::seconds(60);

constexpr std::size_t mib = std::size_t{1024} * 1024;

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

} // namespace

std::string format_seconds(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0) {
        std::array<char, 8> fraction{};
        std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(ms % 1000));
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
    if (outcome.output_capped) {
        return "stopped after writing " + cap_text();
    }
    if (exit.timed_out) {
        return "stopped at the deadline";
    }
    if (exit.exited) {
        return "exit status " + std::to_string(exit.status);
    }
#ifdef _WIN32
    return "no exit status";
#else
    const char* name = strsignal(exit.signal);
    return "signal " + std::to_string(exit.signal) + " (" + (name != nullptr ? name : "?") + ")";
#endif
}

Launcher::Launcher(const std::string& program, const Options& options) : options_(options)
{
    limits_.output_limit = output_cap;
    limits_.emulator = options.emulator;
    limits_.cpu_time = cpu_limit;
    std::error_code error;
    // Found as given, never on the PATH; made absolute, since each run starts
    // in a scratch folder of its own.
    program_ = std::filesystem::absolute(program, error);
    const auto status = std::filesystem::status(program_, error);
    if (!std::filesystem::exists(status)) {
        problem_ = "There is no file " + program + ".";
    } else if (!std::filesystem::is_regular_file(status)) {
        problem_ = program + " is not a regular file.";
#ifndef _WIN32
    } else if (options.emulator.empty() && access(program_.c_str(), X_OK) != 0) {
        problem_ = program + " is not executable (chmod +x?).";
#endif
    } else if (!looks_runnable(program_)) {
        problem_ = program + " is not a program: neither a compiled program nor a script.";
    }
}

namespace {

// Collects the rest of the run; the runner stops it at the deadline or once
// it has written more than the cap.
void finish_bounded(Child& child, Outcome& outcome, Clock::duration timeout)
{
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
    const auto deadline = Clock::now() + timeout;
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

} // namespace

Outcome Launcher::run(const Probe& probe) const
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
            if (probe.in == Probe::Input::pipe) {
                child.send(probe.input, timeout);
                child.close_input();
            }
            finish_bounded(child, outcome, timeout);
            break;
        }
        case Probe::Kind::prompt_first: {
            Child child(program_, Stdio::pipe(), Stdio::pipe(), limits_);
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
            const int fd = open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) {
                throw std::system_error(errno, std::generic_category(), file.path());
            }
            {
                Child child(program_, Stdio::shared(fd), Stdio::pipe(), limits_);
                finish_bounded(child, outcome, timeout);
            }
            outcome.offset = lseek(fd, 0, SEEK_CUR);
            ::close(fd);
            break;
        }
        case Probe::Kind::huge: {
            const auto deadline = Clock::now() + std::max<Clock::duration>(huge_timeout, timeout);
            const auto left = [&deadline] {
                return std::max(deadline - Clock::now(), Clock::duration::zero());
            };
            std::string piece;
            while (piece.size() < std::size_t{64} * 1024) {
                piece.append(probe.unit);
            }
            Child child(program_, Stdio::pipe(), Stdio::pipe(), limits_);
            bool in_time = child.send(probe.input, left());
            for (std::size_t sent = 0; in_time && sent < probe.size; sent += piece.size()) {
                in_time = child.send(std::string_view(piece).substr(0, probe.size - sent), left());
            }
            if (in_time) {
                child.send(probe.then, left());
            }
            child.close_input();
            finish_bounded(child, outcome, left());
            break;
        }
#else
        case Probe::Kind::terminal:
        case Probe::Kind::shared_file:
        case Probe::Kind::huge:
            break;
#endif
        }
    } catch (const std::exception& error) {
        outcome.err = std::string("[sign-check-verify could not run it: ") + error.what() + "]";
    }
    return outcome;
}

std::vector<Probe> plan_probes(const Options& options, const std::function<bool(const char*)>& runs)
{
    std::vector<Probe> probes;
    const std::string greeting =
        as_written(title, options.line_end) + as_written(prompt, options.line_end);
    const auto add = [&probes](Probe probe) {
        if (probe.shown.empty()) {
            probe.shown = probe.input;
        }
        probes.push_back(std::move(probe));
    };
    // The dialogue runs go first: with end of input given, every program has
    // to end, so these are the ones that show a stuck program soonest.
    for (const Case& c : cases()) {
        Probe probe;
        probe.kind = c.no_number ? Probe::Kind::no_number : Probe::Kind::dialogue;
        probe.check = c.no_number ? "no-number" : "dialogue";
        probe.input = std::string(c.input);
        probe.verdict = c.verdict;
        add(probe);
    }
    {
        Probe again;
        again.kind = Probe::Kind::no_number;
        again.check = "no-number";
        add(again); // empty input once more: the same verdict every time
        Probe null_device;
        null_device.kind = Probe::Kind::no_number;
        null_device.check = "no-number";
        null_device.in = Probe::Input::null_device;
        null_device.shown =
            posix_checks ? "(standard input is /dev/null)" : "(standard input is NUL)";
        add(null_device);
    }
    if (runs("prompt-first")) {
        Probe probe;
        probe.kind = Probe::Kind::prompt_first;
        probe.check = "prompt-first";
        probe.size = greeting.size();
        probe.shown = "(nothing yet, input held open)";
        add(probe);
    }
    struct Typing {
        std::string_view first;
        std::string_view then;
        std::string_view verdict;
    };
    const Typing typings[] = {
        {"", "42\n", positive}, {"\n\n   \t\n", "-7\n", negative}, {"-", "3\n", negative}};
    if (runs("interactive") || runs("no-pause")) {
        for (const Typing& typing : typings) {
            Probe probe;
            probe.kind = Probe::Kind::typing;
            probe.check = "interactive";
            probe.input = std::string(typing.first);
            probe.then = std::string(typing.then);
            probe.verdict = typing.verdict;
            probe.size = greeting.size();
            probe.shown = probe.input + probe.then;
            add(probe);
        }
    }
    if (options.strict && runs("strict-non-digit-end")) {
        const Typing endings[] = {{"", "42x", positive}, {"", "-8 ", negative}, {"", "0\t", zero}};
        for (const Typing& typing : endings) {
            Probe probe;
            probe.kind = Probe::Kind::typing;
            probe.check = "strict-non-digit-end";
            probe.then = std::string(typing.then);
            probe.verdict = typing.verdict;
            probe.size = greeting.size();
            probe.shown = probe.then;
            add(probe);
        }
    }
    if (!posix_checks) {
        return probes;
    }
    if (runs("terminal")) {
        Probe probe;
        probe.kind = Probe::Kind::terminal;
        probe.check = "terminal";
        probe.input = "-12\r";
        probe.shown = "-12 and Enter, typed at a terminal";
        probe.verdict = negative;
        probe.size = as_written(greeting, "\r\n").size();
        add(probe);
    }
    if (!options.strict) {
        return probes;
    }
    if (runs("strict-leaves-rest")) {
        const struct {
            std::string_view contents;
            std::string_view verdict;
            long offset;
        } leftovers[] = {{"5-3\n", positive, 1}, {"  -12abc", negative, 5}, {"abc", zero, 0}};
        for (const auto& leftover : leftovers) {
            Probe probe;
            probe.kind = Probe::Kind::shared_file;
            probe.check = "strict-leaves-rest";
            probe.input = std::string(leftover.contents);
            probe.verdict = leftover.verdict;
            probe.offset = leftover.offset;
            add(probe);
        }
    }
    if (runs("strict-memory-digits") || runs("strict-memory-blanks")) {
        Probe small;
        small.kind = Probe::Kind::small;
        small.check = "strict-memory-digits";
        small.input = "42\n";
        add(small);
    }
    if (runs("strict-memory-digits")) {
        Probe probe;
        probe.kind = Probe::Kind::huge;
        probe.check = "strict-memory-digits";
        probe.unit = "0";
        probe.size = 100'000'000;
        probe.then = "5\n";
        probe.verdict = positive;
        probe.shown = "100 million zeros, then 5";
        add(probe);
    }
    if (runs("strict-memory-blanks")) {
        Probe probe;
        probe.kind = Probe::Kind::huge;
        probe.check = "strict-memory-blanks";
        probe.unit = " \t\n\v\f\r";
        probe.size = 300 * mib;
        probe.then = "-7\n";
        probe.verdict = negative;
        probe.shown = "300 MiB of white space, then -7";
        add(probe);
    }
    if (runs("strict-unwritable-output")) {
        for (const auto out : {Probe::Output::full_device, Probe::Output::closed}) {
            Probe probe;
            probe.kind = Probe::Kind::unwritable;
            probe.check = "strict-unwritable-output";
            probe.input = "5\n";
            probe.out = out;
            probe.shown = out == Probe::Output::closed ? "5 (standard output closed)"
                                                       : "5 (standard output is /dev/full)";
            add(probe);
        }
    }
    if (runs("strict-closed-input")) {
        Probe probe;
        probe.kind = Probe::Kind::closed_input;
        probe.check = "strict-closed-input";
        probe.in = Probe::Input::closed;
        probe.shown = "(standard input closed)";
        add(probe);
    }
    return probes;
}

std::vector<Outcome> run_probes(const Launcher& launcher, const std::vector<Probe>& probes,
                                const Options& options, int stuck_after)
{
    std::vector<Outcome> outcomes(probes.size());
    std::atomic<std::size_t> next{0};
    std::atomic<int> stuck{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < probes.size(); i = next++) {
            const Probe& probe = probes[i];
            const bool given_end =
                probe.kind == Probe::Kind::dialogue || probe.kind == Probe::Kind::no_number;
            if (given_end && stuck.load() >= stuck_after) {
                outcomes[i].not_run = true;
                continue;
            }
            outcomes[i] = launcher.run(probe);
            if (given_end && outcomes[i].exit.timed_out && !outcomes[i].output_capped) {
                ++stuck;
            }
        }
    };
    const unsigned threads = std::max(
        1U, std::min<unsigned>(options.runs_at_once, static_cast<unsigned>(probes.size())));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    return outcomes;
}

} // namespace sign_check::verify
