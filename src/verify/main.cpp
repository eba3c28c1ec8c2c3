// sign-check-verify: runs other programs through sign-check's dialogue and
// says plainly what each gets wrong.

#include "check.hpp"
#include "child_process.hpp"
#include "report.hpp"
#include "run.hpp"
#include "scoring.hpp"
#include "session.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sched.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

using sign_check::verify::Checked;
using sign_check::verify::Format;
using sign_check::verify::Options;
using sign_check::verify::Report;
using sign_check::verify::Result;

unsigned cores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
#endif
    return std::max(1U, std::thread::hardware_concurrency());
}

bool colour_wanted()
{
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    if (std::getenv("NO_COLOR") != nullptr) {
        return false;
    }
#ifdef _WIN32
    return false; // the console takes colour escapes only when asked to
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

struct Command {
    Options options;
    Format format = Format::text;
    unsigned jobs = cores();
    std::vector<std::string> programs;
};

// The command line's options, each declared once: the parser and --help
// are made from these.
void declare(CLI::App& app, Command& command)
{
    app.add_flag("--strict", command.options.strict,
                 "also sign-check's own stronger promises (input left unread, flat memory, "
                 "unwritable output, closed input)");
    const auto& reporters = sign_check::verify::reporters();
    std::vector<std::string> formats(reporters.size());
    std::transform(reporters.begin(), reporters.end(), formats.begin(),
                   [](const sign_check::verify::Reporter& reporter) { return reporter.name; });
    app.add_option_function<std::string>(
           "--format",
           [&command](const std::string& name) {
               for (const auto& reporter : sign_check::verify::reporters()) {
                   if (name == reporter.name) {
                       command.format = reporter.format;
                   }
               }
           },
           "text (the default), json, csv (for a gradebook), junit (JUnit XML, for CI "
           "systems), tap (TAP 14), html (the class as one page), or gradescope or "
           "prairielearn (a course platform's results.json, for one submission)")
        ->option_text("FORMAT")
        ->check(CLI::IsMember(formats));
    // Digits only: CLI11 would take 2.0 as 2.
    const CLI::Validator whole(
        [](const std::string& text) {
            return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos
                       ? std::string()
                       : "takes a whole number, not '" + text + "'";
        },
        "", "whole number");
    app.add_option("-j,--jobs", command.jobs,
                   "programs checked side by side, and learner processes run at once "
                   "(default: the cores)")
        ->option_text("N")
        ->check(whole)
        ->check(CLI::Range(1U, 1024U));
    app.add_option_function<double>(
           "--timeout",
           [&command](double seconds) {
               command.options.timeout =
                   std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
           },
           "deadline for each run, in seconds (default 2)")
        ->option_text("SECONDS")
        ->check(CLI::Validator(
            [](const std::string& text) {
                return !text.empty() &&
                               text.find_first_not_of("0123456789.") == std::string::npos &&
                               std::count(text.begin(), text.end(), '.') <= 1 && text != "."
                           ? std::string()
                           : "takes seconds, not '" + text + "'";
            },
            "", "seconds"))
        ->check(CLI::Range(0.05, 3600.0));
    app.add_option_function<std::string>(
           "--line-ends",
           [&command](const std::string& end) {
               command.options.line_end = end == "lf" ? "\n" : "\r\n";
           },
           std::string("lf or crlf: what each line must end with (default ") +
#ifdef _WIN32
               "crlf"
#else
               "lf"
#endif
               ")")
        ->option_text("END")
        ->check(CLI::IsMember({"lf", "crlf"}));
    app.add_option_function<std::string>(
           "--emulator",
           [&command](const std::string& list) {
               command.options.emulator = sign_check::split_list(list);
               if (command.options.emulator.empty()) {
                   throw CLI::ValidationError("--emulator", "needs a program");
               }
           },
           "run each program through PROGRAM with ARGs: PROGRAM[;ARG...], split as CMake "
           "splits its lists (CMAKE_CROSSCOMPILING_EMULATOR), empty items dropped")
        ->option_text("LIST");
    app.add_option("--memory", command.options.memory_mib,
                   "limit on each run's memory (default 1024; 0: none)")
        ->option_text("MIB")
        ->check(whole)
        ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1048576}));
    app.add_option("--skip", command.options.skip,
                   "leave out the named checks, comma-separated (see the manual page)")
        ->option_text("CHECK[,CHECK...]")
        ->allow_extra_args(false)
        ->delimiter(',')
        ->check(CLI::Validator(
            [](const std::string& name) {
                return sign_check::verify::is_check(name)
                           ? std::string()
                           : "there is no check called '" + name + "'";
            },
            "CHECK"));
    app.add_flag("--unconfined", command.options.unconfined,
                 "run the programs with your rights, not contained (for code you trust, where "
                 "no sandbox can be made)");
    app.add_option("programs", command.programs,
                   "the programs to check (paths; never looked up on the PATH)")
        ->option_text("PROGRAM...");
}

// Checks the programs, jobs at a time, and returns their reports in order;
// at most jobs learner processes run at once, whatever the programs.
Checked check_all(const Command& command)
{
    const auto started = std::chrono::steady_clock::now();
    const std::vector<std::string>& programs = command.programs;
    Checked checked;
    checked.reports.resize(programs.size());
    sign_check::verify::Slots slots(command.jobs);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < programs.size(); i = next++) {
            Report& report = checked.reports[i];
            report = sign_check::verify::check_program(programs[i], command.options, slots);
            report.student = std::filesystem::path(programs[i]).stem().string();
            sign_check::verify::score_report(report, sign_check::verify::default_points());
        }
    };
    std::vector<std::thread> pool;
    const std::size_t threads = std::min<std::size_t>(command.jobs, programs.size());
    for (std::size_t t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& thread : pool) {
        thread.join();
    }
    checked.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return checked;
}

int checker(int argc, char** argv)
{
#ifdef __linux__
    // Not to be read or traced by the programs it runs, which are the same
    // user's.
    static_cast<void>(prctl(PR_SET_DUMPABLE, 0, 0, 0, 0));
#endif
#ifdef _WIN32
    // The same bytes as elsewhere: CSV has its CR LF already, the rest LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    CLI::App app("Runs each PROGRAM through the sign-check dialogue and says what it gets "
                 "wrong.  On Linux every run is contained: a sandbox of its own (bubblewrap), "
                 "no network, your files hidden or read-only, a seccomp filter, a cap on its "
                 "processes; the report's first line says what.  On Windows and macOS runs "
                 "are not contained beyond the limits on time, output and memory: they run "
                 "with your rights.",
                 "sign-check-verify");
    app.footer("Exit status: 0 all passed, 1 any failed, 2 any could not be run, a usage "
               "error, or a report that could not be written.");
    // A path such as /home/x/prog is a program, not a Windows-style option.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "sign-check-verify " SIGN_CHECK_VERSION);
    Command command;
#ifdef _WIN32
    command.options.line_end = "\r\n";
#endif
    declare(app, command);
    try {
        app.parse(argc, argv);
        if (command.programs.empty()) {
            throw CLI::ValidationError("no program to check");
        }
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << '\n';
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "sign-check-verify: " << error.what() << '\n'
                  << "usage: sign-check-verify [OPTIONS] PROGRAM... (--help for more)\n";
        return 2;
    }
    const sign_check::Containment containment =
        sign_check::containment_in_force(sign_check::verify::run_limits(command.options));
    if (!containment.refused.empty()) {
        std::cerr << "sign-check-verify: " << containment.refused
                  << "; install bubblewrap, or, for code you trust, --unconfined\n";
        return 2;
    }
    const bool colour = command.format == Format::text && colour_wanted();
    Checked checked = check_all(command);
    checked.containment = containment.text();
    sign_check::verify::write_report(std::cout, checked, command.format, colour);
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "sign-check-verify: the report could not be written to standard output\n";
        return 2;
    }
    const auto any = [&checked](Result result) {
        return std::any_of(checked.reports.begin(), checked.reports.end(),
                           [result](const Report& r) { return r.result == result; });
    };
    if (any(Result::error)) {
        return 2;
    }
    return any(Result::fail) ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever goes wrong that is not the programs' (no memory, no thread)
    // is said, and is exit status 2, as a report that cannot be written is.
    try {
        return checker(argc, argv);
    } catch (const std::exception& error) {
        static_cast<void>(std::fprintf(stderr, "sign-check-verify: %s\n", error.what()));
    } catch (...) {
        static_cast<void>(std::fputs("sign-check-verify: an unknown error\n", stderr));
    }
    return 2;
}
