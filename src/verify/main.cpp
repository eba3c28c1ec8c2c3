// sign-check-verify: runs other programs through sign-check's dialogue and
// says plainly what each gets wrong.

#include "check.hpp"
#include "child_process.hpp"
#include "feedback.hpp"
#include "report.hpp"
#include "run.hpp"
#include "scoring.hpp"
#include "session.hpp"
#include "stop.hpp"
#include "submissions.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

namespace fs = std::filesystem;
namespace verify = sign_check::verify;
using sign_check::verify::Checked;
using sign_check::verify::Format;
using sign_check::verify::Options;
using sign_check::verify::Report;
using sign_check::verify::Result;

unsigned cores()
{
#if defined(__linux__)
    // Counts the processors this process may run on, not all that the machine has: pinned to 2 of
    // 16, it gets 2. If the call fails, the general count below is used.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    }
#endif
    // hardware_concurrency() may return 0 when the number is not known; at least one job is
    // needed.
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
    // Output sent to a file or a pipe gets no colour escapes.
    return isatty(STDOUT_FILENO) == 1;
#endif
}

// What the command line asked for, with the defaults for what it leaves out. declare() gives the
// parser references to these fields, so a Command must stay where it is until parsing is over.
struct Command {
    Options options;
    Format format = Format::text;
    unsigned jobs = cores();
    std::vector<std::string> paths;
    verify::CompileOptions compile = verify::default_compile_options();
    std::string points_file;
    double max_score = 100;
    verify::Show show = verify::Show::full;
    std::string feedback_dir;
    std::string only_failed;
};

// The checks and their default points, and the groups that a check's
// points are shared among, for --help.
std::string checks_help()
{
    std::string text = "Checks (default points; --strict's only with it):\n";
    for (const verify::Check* check : verify::registry()) {
        const std::string name = check->name;
        const std::string points = std::to_string(static_cast<int>(check->points));
        text.append("  ").append(name).append(26 - name.size(), ' ');
        text.append(3 - std::min<std::size_t>(3, points.size()), ' ').append(points);
        text.append("  ").append(check->description).append("\n");
        for (const verify::CheckPoints& part : verify::shares(verify::default_points(), name)) {
            const std::string shown = verify::part_name(name, part.check);
            const std::string share = std::to_string(static_cast<int>(part.points));
            text.append("    ").append(shown).append(24 - std::min<std::size_t>(24, shown.size()),
                                                     ' ');
            text.append(3 - std::min<std::size_t>(3, share.size()), ' ').append(share);
            text.append("  ").append(sign_check::group_named(part.check)->shown).append("\n");
        }
    }
    return text;
}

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
           "systems), tap (TAP 13), html (the class as one page), or gradescope, "
           "prairielearn or github-classroom (a course platform's results, for one "
           "submission)")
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
    app.add_option(
           "-j,--jobs", command.jobs,
           "learner runs and compilers at once that compute, with up to twice as many programs and "
           "one more checked side by side (default: the cores)")
        ->option_text("N")
        ->check(whole)
        ->check(CLI::Range(1U, 1024U));
    // Digits with at most one point: CLI11 would take 1e3 too.
    const auto decimal = [](const std::string& what) {
        return CLI::Validator(
            [what](const std::string& text) {
                return !text.empty() &&
                               text.find_first_not_of("0123456789.") == std::string::npos &&
                               std::count(text.begin(), text.end(), '.') <= 1 && text != "."
                           ? std::string()
                           : "takes " + what + ", not '" + text + "'";
            },
            "", what);
    };
    // A deadline, in seconds with fractions, into milliseconds.
    const auto deadline = [&app, in_seconds = decimal("seconds")](
                              const char* name, std::chrono::milliseconds& into, const char* help) {
        app.add_option_function<double>(
               name,
               [&into](double seconds) {
                   into = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
               },
               help)
            ->option_text("SECONDS")
            ->check(in_seconds)
            ->check(CLI::Range(0.05, 3600.0));
    };
    deadline("--timeout", command.options.timeout, "deadline for each run, in seconds (default 2)");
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
    app.add_option("--cxx", command.compile.cxx,
                   "how C++ sources are compiled: words, {sources} and {output} (default: $CXX "
                   "or c++, -std=c++17 -O2 -Wall, then {sources} -o {output})")
        ->option_text("COMMAND");
    app.add_option("--cc", command.compile.c,
                   "how a submission of C sources only is compiled (default: $CC or cc, "
                   "-std=c17 -O2 -Wall)")
        ->option_text("COMMAND");
    deadline("--compile-timeout", command.compile.timeout,
             "deadline for each compile, in seconds (default 60)");
    app.add_option("--points", command.points_file,
                   "points for the checks: one 'check = points' a line, overriding the defaults "
                   "below")
        ->option_text("FILE");
    app.add_option("--max-score", command.max_score,
                   "what a program that passes scores (default 100)")
        ->option_text("N")
        ->check(decimal("a number"))
        ->check(CLI::Range(0.1, 1000000.0));
    app.add_option_function<std::string>(
           "--show",
           [&command](const std::string& how) {
               command.show = how == "full"     ? verify::Show::full
                              : how == "inputs" ? verify::Show::inputs
                                                : verify::Show::verdicts;
           },
           "how much of each finding the feedback shows: full (input, expected and actual), "
           "inputs (no expected text) or verdicts (which check failed, in a few words)")
        ->option_text("HOW")
        ->check(CLI::IsMember({"full", "inputs", "verdicts"}));
    app.add_option("--feedback-dir", command.feedback_dir,
                   "write each learner's feedback there: STUDENT.md and STUDENT.html")
        ->option_text("DIR");
    app.add_option("--only-failed", command.only_failed,
                   "check again only the learners who did not pass in this earlier --format=json "
                   "report (all of them, with no PATH), and report every learner")
        ->option_text("PREVIOUS.json");
    app.add_option("paths", command.paths,
                   "the submissions: a class folder, learners' folders, C and C++ sources, "
                   "programs (paths; never looked up on the PATH)")
        ->option_text("PATH...");
}

// A folder of our own for the compiled programs, removed with all in it.
class Scratch {
  public:
    Scratch()
    {
#ifdef _WIN32
        std::random_device random;
        for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
            const fs::path folder =
                fs::temp_directory_path() / ("sign-check-verify-" + std::to_string(random()));
            if (fs::create_directory(folder)) {
                path_ = folder;
            }
        }
#else
        std::string folder = (fs::temp_directory_path() / "sign-check-verify-XXXXXX").string();
        if (mkdtemp(folder.data()) != nullptr) {
            path_ = folder;
            // Where we are root, compilers and programs run as users of
            // their own, who must get to their folders in it (but cannot
            // list it).
            fs::permissions(path_,
                            fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        }
#endif
        if (path_.empty()) {
            throw std::runtime_error("no scratch folder could be made in " +
                                     fs::temp_directory_path().string());
        }
        sign_check::stop::add_folder([this] { return path_; });
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Scratch(Scratch&&) = delete;
    Scratch& operator=(Scratch&&) = delete;
    ~Scratch()
    {
        sign_check::stop::drop_folder(path_);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    [[nodiscard]] const fs::path& path() const
    {
        return path_;
    }

  private:
    fs::path path_;
};

// The report on a submission that is not run, if it is not: nothing to check
// (the learner's), not found or not compiled (the command line's or ours),
// or does not compile.
std::optional<Report> not_run(const verify::Submission& submission,
                              const verify::Compiled& compiled)
{
    // The result chosen here decides the exit status: error leads to 2, while fail and
    // does_not_compile lead to 1. The empty optional means that the program is to be run.
    Report report;
    // Asked first, because a submission that is not found has its message in nothing_to_check as
    // well and would otherwise count as the learner's failure.
    if (submission.not_found) {
        report.result = Result::error;
        report.findings = {
            verify::make(verify::run_check, "not found", submission.nothing_to_check)};
    } else if (!submission.nothing_to_check.empty()) {
        report.result = Result::fail;
        report.findings = {verify::make(verify::submission_check, "nothing to check",
                                        submission.nothing_to_check)};
    } else if (compiled.status == verify::Compiled::Status::not_compiled) {
        report.result = Result::error;
        report.findings = {verify::make(verify::run_check, "not compiled", compiled.errors)};
    } else if (compiled.status == verify::Compiled::Status::does_not_compile) {
        report.result = Result::does_not_compile;
        report.compile_errors = compiled.errors;
        report.compile_warnings = compiled.warnings;
        // The message takes the first line of the errors only, or all of it if there is no line
        // end; the whole text is in compile_errors.
        report.findings = {verify::make(verify::compile_check, "does not compile",
                                        "It does not compile: " +
                                            compiled.errors.substr(0, compiled.errors.find('\n')))};
    } else {
        return std::nullopt;
    }
    return report;
}

// Compiles the submissions that are sources and checks every program, up to
// twice jobs and one more at a time, each as soon as it is there to check:
// the first learners are checked while the others' sources compile.
// Returns their reports in order, scored.  At most jobs learner processes
// compute at once, compilers among them, whatever the programs, besides
// those lowered for computing too long: the programs checked beyond jobs
// keep the slots busy while others wait (a program that hangs or sleeps
// waits out its deadlines beside the compiles, not after them), their
// runs bounded by the slots' count of the runs that exist.  Which ends
// first changes no report.
std::vector<Report> check_all(const Command& command,
                              const std::vector<verify::Submission>& submissions,
                              const verify::PointsTable& points)
{
    std::vector<Report> reports(submissions.size());
    std::vector<verify::Compiled> compiled(submissions.size());
    std::vector<std::size_t> to_compile;
    std::deque<std::size_t> ready; // to check, in the order they came to be
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        if (!submissions[i].sources.empty()) {
            to_compile.push_back(i);
        } else if (std::optional<Report> report = not_run(submissions[i], compiled[i])) {
            reports[i] = std::move(*report);
        } else {
            ready.push_back(i);
        }
    }
    std::optional<Scratch> scratch;
    std::optional<verify::Compiler> compiler;
    if (!to_compile.empty()) {
        scratch.emplace();
        verify::CompileOptions options = command.compile;
        options.unconfined = command.options.unconfined;
        compiler.emplace(options, scratch->path());
    }
    verify::Slots slots(command.jobs);
    const auto compile = [&](std::size_t i) {
        compiled[i] = compiler->compile(submissions[i], i, slots);
        std::optional<Report> report = not_run(submissions[i], compiled[i]);
        if (report) {
            reports[i] = std::move(*report);
        }
        return !report;
    };
    const auto check = [&](std::size_t i) {
        const verify::Compiled& made = compiled[i];
        const bool was_compiled = made.status == verify::Compiled::Status::compiled;
        Report report = verify::check_program(
            (was_compiled ? made.program : submissions[i].program).string(), command.options, slots,
            was_compiled ? verify::streams_of(submissions[i].sources) : verify::Streams::unknown);
        report.compile_warnings = made.warnings;
        reports[i] = std::move(report);
    };
    verify::compile_and_check(to_compile, std::move(ready), command.jobs, 2 * command.jobs + 1,
                              compile, check);
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        reports[i].student = submissions[i].name;
        reports[i].shared_name = submissions[i].shared_name;
        reports[i].program = submissions[i].given.string();
        verify::score_report(reports[i], points, command.max_score);
    }
    return reports;
}

// The points: the checks' own, with those of --points instead.
verify::PointsTable points_of(const Command& command)
{
    if (command.points_file.empty()) {
        return verify::default_points();
    }
    std::ifstream in(command.points_file);
    if (!in) {
        throw verify::PointsError(command.points_file + ": cannot be read");
    }
    std::vector<std::string> names;
    std::transform(verify::default_points().begin(), verify::default_points().end(),
                   std::back_inserter(names),
                   [](const verify::CheckPoints& entry) { return entry.check; });
    return verify::with_overrides(verify::default_points(),
                                  verify::read_points(in, command.points_file, names));
}

// A time in seconds as the command line takes it: 2, 0.25.
std::string seconds_text(std::chrono::milliseconds time)
{
    std::string text = std::to_string(time.count() / 1000);
    if (const auto thousandths = time.count() % 1000; thousandths != 0) {
        const std::string digits = std::to_string(1000 + thousandths).substr(1);
        text += "." + digits.substr(0, digits.find_last_not_of('0') + 1);
    }
    return text;
}

// The options that shape a report, as command-line words: those with a
// default always, so that the class page says what held, the others where
// given.  Not --jobs, --format nor --feedback-dir, which change nothing in it.
std::string options_text(const Command& command)
{
    std::string text;
    const auto option = [&text](const std::string& name, const std::string& value = "") {
        text += (text.empty() ? "" : " ") + name;
        if (!value.empty()) {
            text += "=" + (value.find(' ') == std::string::npos ? value : "'" + value + "'");
        }
    };
    const Options& options = command.options;
    const Command defaults;
    if (options.strict) {
        option("--strict");
    }
    option("--timeout", seconds_text(options.timeout));
    option("--line-ends", options.line_end == "\n" ? "lf" : "crlf");
    option("--memory", std::to_string(options.memory_mib));
    option("--max-score", verify::number_text(command.max_score));
    option("--show", command.show == verify::Show::full     ? "full"
                     : command.show == verify::Show::inputs ? "inputs"
                                                            : "verdicts");
    const auto joined = [](const std::vector<std::string>& words, char between) {
        std::string list;
        for (const std::string& word : words) {
            list += (list.empty() ? "" : std::string(1, between)) + word;
        }
        return list;
    };
    if (!options.skip.empty()) {
        option("--skip", joined(options.skip, ','));
    }
    if (!options.emulator.empty()) {
        option("--emulator", joined(options.emulator, ';'));
    }
    if (options.unconfined) {
        option("--unconfined");
    }
    if (command.compile.cxx != defaults.compile.cxx) {
        option("--cxx", command.compile.cxx);
    }
    if (command.compile.c != defaults.compile.c) {
        option("--cc", command.compile.c);
    }
    if (command.compile.timeout != defaults.compile.timeout) {
        option("--compile-timeout", seconds_text(command.compile.timeout));
    }
    if (!command.points_file.empty()) {
        option("--points", command.points_file);
    }
    if (!command.only_failed.empty()) {
        option("--only-failed", command.only_failed);
    }
    return text;
}

// When the class is checked, as a UTC date and time: the one of
// SOURCE_DATE_EPOCH where it is set, as reproducible builds fix theirs (and
// tests, for the same page every time), else now.
std::string date_text()
{
    std::time_t when = std::time(nullptr);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read before any thread starts
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr) {
        const std::string digits = epoch;
        if (digits.empty() || digits.size() > 12 ||
            digits.find_first_not_of("0123456789") != std::string::npos) {
            throw std::runtime_error("SOURCE_DATE_EPOCH is not a number of seconds: '" + digits +
                                     "'");
        }
        // Digit by digit: time_t is no one type everywhere (long, long long).
        when = 0;
        for (const char digit : digits) {
            if (when > (std::numeric_limits<std::time_t>::max() - 9) / 10) {
                throw std::runtime_error("SOURCE_DATE_EPOCH is too far ahead: '" + digits + "'");
            }
            when = when * 10 + (digit - '0');
        }
    }
    std::tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &when);
#else
    gmtime_r(&when, &parts);
#endif
    std::array<char, 32> text{};
    static_cast<void>(std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M UTC", &parts));
    return text.data();
}

// The class's reports: every submission's, or with --only-failed the earlier
// report's, those who did not pass checked again (all of them, where no path
// is given) and put in their place.
std::vector<Report> check_class(Command command, const verify::PointsTable& points)
{
    if (command.only_failed.empty()) {
        std::vector<fs::path> paths(command.paths.begin(), command.paths.end());
        return check_all(command, verify::collect(paths), points);
    }
    std::ifstream in(command.only_failed, std::ios::binary);
    if (!in) {
        throw std::runtime_error(command.only_failed + ": cannot be read");
    }
    std::vector<Report> reports = verify::read_json_report(in, command.only_failed);
    // Each is marked as carried over until a fresh report takes its place;
    // one carried over before keeps the report it first came from.
    const std::string earlier = fs::absolute(command.only_failed).lexically_normal().string();
    for (Report& report : reports) {
        if (report.carried_from.empty()) {
            report.carried_from = earlier;
        }
    }
    std::set<std::string> passed;
    std::vector<fs::path> paths(command.paths.begin(), command.paths.end());
    for (const Report& report : reports) {
        if (report.result == Result::pass) {
            passed.insert(report.student);
        } else if (command.paths.empty()) {
            paths.emplace_back(report.program);
        }
    }
    std::vector<verify::Submission> again = verify::collect(paths);
    again.erase(
        std::remove_if(again.begin(), again.end(),
                       [&passed](const verify::Submission& s) { return passed.count(s.name) > 0; }),
        again.end());
    for (Report& fresh : check_all(command, again, points)) {
        // Checked again alone, a learner told apart from another of the same
        // name is found under the bare name: it is the same work, and keeps
        // the name it was reported by.
        auto same = std::find_if(reports.begin(), reports.end(),
                                 [&fresh](const Report& r) { return r.program == fresh.program; });
        if (same != reports.end()) {
            fresh.student = same->student;
            fresh.shared_name = same->shared_name;
        } else {
            same = std::find_if(reports.begin(), reports.end(),
                                [&fresh](const Report& r) { return r.student == fresh.student; });
        }
        if (same == reports.end()) {
            reports.push_back(std::move(fresh));
        } else {
            *same = std::move(fresh);
        }
    }
    return reports;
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
    CLI::App app("Compiles each learner's submission in the PATHs (a class folder, learners' "
                 "folders, C and C++ sources, programs), runs it through the sign-check dialogue, "
                 "scores it and says what it gets wrong.  On Linux every run is contained: a "
                 "sandbox of its own (bubblewrap), "
                 "no network, your files hidden or read-only, a seccomp filter, a cap on its "
                 "processes; the report's first line says what.  On Windows and macOS runs "
                 "are not contained beyond the limits on time, output and memory: they run "
                 "with your rights.",
                 "sign-check-verify");
    app.footer(checks_help() +
               "\nExit status: 0 all passed, 1 any failed or did not compile, 2 any could not be "
               "run or compiled by the checker, a usage error, or a report that could not be "
               "written.");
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
        if (command.paths.empty() && command.only_failed.empty()) {
            throw CLI::ValidationError("nothing to check");
        }
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::cout << app.version() << '\n';
        return 0;
    } catch (const CLI::ParseError& error) {
        std::cerr << "sign-check-verify: " << error.what() << '\n'
                  << "usage: sign-check-verify [OPTIONS] PATH... (--help for more)\n";
        return 2;
    }
#ifndef _WIN32
    // A closed standard output is found out now, before any work: the first
    // file or socket opened would take its descriptor and the report go
    // there, unseen.
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) {
        std::cerr << "sign-check-verify: the report could not be written to standard output: "
                     "it is closed\n";
        return 2;
    }
#endif
    const sign_check::Containment containment =
        sign_check::containment_in_force(sign_check::verify::run_limits(command.options));
    if (!containment.refused.empty()) {
        std::cerr << "sign-check-verify: " << containment.refused
                  << "; install bubblewrap, or, for code you trust, --unconfined\n";
        return 2;
    }
    if ((command.format == Format::gradescope || command.format == Format::prairielearn ||
         command.format == Format::github_classroom) &&
        containment.text().rfind("no sandbox (", 0) == 0) {
        // A platform's learner is told less of why (see its results): the
        // staff see the whole line on its log.
        std::cerr << "sign-check-verify: runs contained: " << containment.text() << '\n';
    }
    const bool colour = command.format == Format::text && colour_wanted();
    const auto started = std::chrono::steady_clock::now();
    Checked checked;
    try {
        checked.date = date_text();
        checked.reports = check_class(command, points_of(command));
    } catch (const std::exception& error) { // a points file, a report or a command that will not do
        std::cerr << "sign-check-verify: " << error.what() << '\n';
        return 2;
    }
    checked.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    checked.containment = containment.text();
    checked.show = command.show;
    checked.version = SIGN_CHECK_VERSION;
    checked.options = options_text(command);
    if (!command.feedback_dir.empty()) {
        try {
            verify::write_feedback(command.feedback_dir, checked);
        } catch (const std::exception& error) {
            std::cerr << "sign-check-verify: the feedback could not be written: " << error.what()
                      << '\n';
            return 2;
        }
    }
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
    return any(Result::fail) || any(Result::does_not_compile) ? 1 : 0;
}

} // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    // Stopped while programs run (Ctrl-C, a platform's timeout), nothing of
    // theirs is left running or on disk: the stopping signals are a
    // thread's of our own, which every thread made from here inherits.
    // One that we were started with ignored (nohup, a background job) stays
    // ignored.
    sigset_t stopping;
    sigemptyset(&stopping);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction was {};
        if (sigaction(signal, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) {
            sigaddset(&stopping, signal);
        }
    }
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
#endif
    // Whatever goes wrong that is not the programs' (no memory, no thread)
    // is said, and is exit status 2, as a report that cannot be written is.
    try {
#ifndef _WIN32
        sign_check::stop::on_signals(stopping);
#endif
        return checker(argc, argv);
    } catch (const std::exception& error) {
        static_cast<void>(std::fprintf(stderr, "sign-check-verify: %s\n", error.what()));
    } catch (...) {
        static_cast<void>(std::fputs("sign-check-verify: an unknown error\n", stderr));
    }
    return 2;
}
