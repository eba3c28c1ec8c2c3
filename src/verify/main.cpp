// sign-check-verify: runs other programs through sign-check's dialogue and
// says plainly what each gets wrong.

#include "engine.hpp"
#include "report.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace {

using sign_check::verify::Format;
using sign_check::verify::Options;
using sign_check::verify::Report;
using sign_check::verify::Result;

constexpr std::string_view usage_text =
    "usage: sign-check-verify [--strict] [--format=text|json|csv|junit] [--jobs=N]\n"
    "                         [--timeout=SECONDS] [--line-ends=lf|crlf]\n"
    "                         [--emulator=PROGRAM[;ARG...]] [--memory=MIB]\n"
    "                         [--skip=CHECK[,CHECK...]] [--unconfined]\n"
    "                         PROGRAM...\n";

void print_help()
{
    std::cout
        << usage_text
        << "\n"
           "Runs each PROGRAM (a path; never looked up on the PATH) through the sign-check\n"
           "dialogue and says what it gets wrong.  On Linux every run is contained: a\n"
           "sandbox of its own (bubblewrap), no network, your files hidden or read-only, a\n"
           "seccomp filter, a cap on its processes; the report's first line says what.  On\n"
           "Windows and macOS runs are not contained beyond the limits on time, output and\n"
           "memory: they run with your rights.\n"
           "\n"
           "  --strict            also sign-check's own stronger promises (input left\n"
           "                      unread, flat memory, unwritable output, closed input)\n"
           "  --format=FORMAT     text (the default), json, csv (for a gradebook) or\n"
           "                      junit (JUnit XML, for CI systems)\n"
           "  --jobs=N            programs checked side by side (default: the cores)\n"
           "  --timeout=SECONDS   deadline for each run (default 2)\n"
           "  --line-ends=END     lf or crlf: what each line must end with (default "
#ifdef _WIN32
           "crlf"
#else
           "lf"
#endif
           ")\n"
           "  --emulator=LIST     run each program through PROGRAM with ARGs, the list\n"
           "                      split on ';' (as CMake's CMAKE_CROSSCOMPILING_EMULATOR)\n"
           "  --memory=MIB        limit on each run's memory (default 1024; 0: none)\n"
           "  --skip=CHECKS       leave out the named checks (see the manual page)\n"
           "  --unconfined        run the programs with your rights, not contained (for\n"
           "                      code you trust, where no sandbox can be made)\n"
           "  --help              show this and exit\n"
           "\n"
           "Exit status: 0 all passed, 1 any failed, 2 any could not be run, or a usage error.\n";
}

// A command line that cannot be used; what() is the one line said about it.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::vector<std::string> split(std::string_view text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        parts.emplace_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.emplace_back(text.substr(start));
    return parts;
}

std::optional<double> parse_number(const std::string& text)
{
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const double value = std::stod(text, &used);
        return used == text.size() ? std::optional<double>(value) : std::nullopt;
    } catch (const std::logic_error&) { // no number, or out of range
        return std::nullopt;
    }
}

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
    bool help = false;
};

Format format_named(const std::string& name)
{
    const std::array<std::pair<const char*, Format>, 4> formats{{{"text", Format::text},
                                                                 {"json", Format::json},
                                                                 {"csv", Format::csv},
                                                                 {"junit", Format::junit}}};
    for (const auto& [word, format] : formats) {
        if (name == word) {
            return format;
        }
    }
    throw UsageError("unknown format '" + name + "' (text, json, csv or junit)");
}

// The options that take a value, --name=value, and what each does with it.
using Setter = void (*)(Command&, const std::string&);
const std::vector<std::pair<std::string_view, Setter>>& valued_options()
{
    static const std::vector<std::pair<std::string_view, Setter>> all = {
        {"--format=", [](Command& c, const std::string& v) { c.format = format_named(v); }},
        {"--jobs=",
         [](Command& c, const std::string& v) {
             const auto n = parse_number(v);
             if (!n || *n < 1 || *n > 1024 ||
                 *n != static_cast<double>(static_cast<unsigned>(*n))) {
                 throw UsageError("--jobs takes a whole number from 1 to 1024, not '" + v + "'");
             }
             c.jobs = static_cast<unsigned>(*n);
         }},
        {"--timeout=",
         [](Command& c, const std::string& v) {
             const auto seconds = parse_number(v);
             if (!seconds || *seconds < 0.05 || *seconds > 3600) {
                 throw UsageError("--timeout takes seconds from 0.05 to 3600, not '" + v + "'");
             }
             c.options.timeout = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
         }},
        {"--line-ends=",
         [](Command& c, const std::string& v) {
             if (v != "lf" && v != "crlf") {
                 throw UsageError("--line-ends takes lf or crlf, not '" + v + "'");
             }
             c.options.line_end = v == "lf" ? "\n" : "\r\n";
         }},
        {"--emulator=",
         [](Command& c, const std::string& v) {
             c.options.emulator = split(v, ';');
             if (c.options.emulator.front().empty()) {
                 throw UsageError("--emulator needs a program");
             }
         }},
        {"--memory=",
         [](Command& c, const std::string& v) {
             const auto n = parse_number(v);
             if (!n || *n < 0 || *n > 1048576 ||
                 *n != static_cast<double>(static_cast<std::uint64_t>(*n))) {
                 throw UsageError("--memory takes MiB from 0 (no limit) to 1048576, not '" + v +
                                  "'");
             }
             c.options.memory_mib = static_cast<std::uint64_t>(*n);
         }},
        {"--skip=",
         [](Command& c, const std::string& v) {
             for (const std::string& name : split(v, ',')) {
                 if (!sign_check::verify::is_check(name)) {
                     throw UsageError("--skip: there is no check called '" + name + "'");
                 }
                 c.options.skip.push_back(name);
             }
         }},
    };
    return all;
}

void take_option(Command& command, const std::string& arg)
{
    if (arg == "--help" || arg == "-h") {
        command.help = true;
        return;
    }
    if (arg == "--strict") {
        command.options.strict = true;
        return;
    }
    if (arg == "--unconfined") {
        command.options.unconfined = true;
        return;
    }
    for (const auto& [name, set] : valued_options()) {
        if (arg.compare(0, name.size(), name) == 0) {
            set(command, arg.substr(name.size()));
            return;
        }
    }
    throw UsageError("unknown option '" + arg + "'");
}

Command parse(const std::vector<std::string>& args)
{
    Command command;
#ifdef _WIN32
    command.options.line_end = "\r\n";
#endif
    bool options_end = false;
    for (const std::string& arg : args) {
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            command.programs.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else {
            take_option(command, arg);
        }
    }
    if (command.programs.empty() && !command.help) {
        throw UsageError("no program to check");
    }
    return command;
}

// Checks the programs, jobs at a time, and returns their reports in order.
std::vector<Report> check_all(const Command& command)
{
    const std::vector<std::string>& programs = command.programs;
    std::vector<Report> reports(programs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < programs.size(); i = next++) {
            reports[i] = sign_check::verify::check_program(programs[i], command.options);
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
    return reports;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef _WIN32
    // The same bytes as elsewhere: CSV has its CR LF already, the rest LF.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Command command;
    try {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): argv is a C array
        command = parse({argv + 1, argv + argc});
    } catch (const UsageError& error) {
        std::cerr << "sign-check-verify: " << error.what() << '\n' << usage_text;
        return 2;
    }
    if (command.help) {
        print_help();
        return 0;
    }
    const sign_check::Containment containment =
        sign_check::containment_in_force(sign_check::verify::run_limits(command.options));
    if (!containment.refused.empty()) {
        std::cerr << "sign-check-verify: " << containment.refused
                  << "; install bubblewrap, or, for code you trust, --unconfined\n";
        return 2;
    }
    const bool colour = command.format == Format::text && colour_wanted();
    const std::vector<Report> reports = check_all(command);
    sign_check::verify::write_report(std::cout, reports, command.format, colour,
                                     containment.text());
    std::cout.flush();
    const auto any = [&reports](Result result) {
        return std::any_of(reports.begin(), reports.end(),
                           [result](const Report& r) { return r.result == result; });
    };
    if (any(Result::error)) {
        return 2;
    }
    return any(Result::fail) ? 1 : 0;
}
