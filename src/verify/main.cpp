// sign-check-verify: runs other programs through sign-check's dialogue and
// says plainly what each gets wrong.

#include "engine.hpp"
#include "report.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifdef _WIN32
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
    "                         [--emulator=PROGRAM[;ARG...]] [--skip=CHECK[,CHECK...]]\n"
    "                         PROGRAM...\n";

void print_help()
{
    std::cout
        << usage_text
        << "\n"
           "Runs each PROGRAM (a path; never looked up on the PATH) through the sign-check\n"
           "dialogue and says what it gets wrong.  The programs run with your rights: check\n"
           "code you do not trust in a container or under another account.\n"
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
           "  --skip=CHECKS       leave out the named checks (see the manual page)\n"
           "  --help              show this and exit\n"
           "\n"
           "Exit status: 0 all passed, 1 any failed, 2 any could not be run, or a usage error.\n";
}

[[noreturn]] void usage_error(const std::string& message)
{
    std::cerr << "sign-check-verify: " << message << '\n' << usage_text;
    std::exit(2);
}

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
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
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
    if (std::getenv("NO_COLOR") != nullptr) {
        return false;
    }
#ifdef _WIN32
    return false; // the console takes colour escapes only when asked to
#else
    return isatty(STDOUT_FILENO) == 1;
#endif
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
#ifdef _WIN32
    options.line_end = "\r\n";
#endif
    Format format = Format::text;
    unsigned jobs = cores();
    std::vector<std::string> programs;
    bool options_end = false;
    const std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        const auto value = [&arg](std::string_view name) -> std::optional<std::string> {
            if (arg.compare(0, name.size(), name) == 0) {
                return arg.substr(name.size());
            }
            return std::nullopt;
        };
        if (options_end || arg.empty() || arg[0] != '-' || arg == "-") {
            programs.push_back(arg);
        } else if (arg == "--") {
            options_end = true;
        } else if (arg == "--help" || arg == "-h") {
            print_help();
            return 0;
        } else if (arg == "--strict") {
            options.strict = true;
        } else if (const auto f = value("--format=")) {
            if (*f == "text") {
                format = Format::text;
            } else if (*f == "json") {
                format = Format::json;
            } else if (*f == "csv") {
                format = Format::csv;
            } else if (*f == "junit") {
                format = Format::junit;
            } else {
                usage_error("unknown format '" + *f + "' (text, json, csv or junit)");
            }
        } else if (const auto j = value("--jobs=")) {
            const auto n = parse_number(*j);
            if (!n || *n < 1 || *n > 1024 || *n != static_cast<double>(static_cast<unsigned>(*n))) {
                usage_error("--jobs takes a whole number from 1 to 1024, not '" + *j + "'");
            }
            jobs = static_cast<unsigned>(*n);
        } else if (const auto t = value("--timeout=")) {
            const auto seconds = parse_number(*t);
            if (!seconds || *seconds < 0.05 || *seconds > 3600) {
                usage_error("--timeout takes seconds from 0.05 to 3600, not '" + *t + "'");
            }
            options.timeout = std::chrono::milliseconds(static_cast<long long>(*seconds * 1000));
        } else if (const auto e = value("--line-ends=")) {
            if (*e == "lf") {
                options.line_end = "\n";
            } else if (*e == "crlf") {
                options.line_end = "\r\n";
            } else {
                usage_error("--line-ends takes lf or crlf, not '" + *e + "'");
            }
        } else if (const auto emulator = value("--emulator=")) {
            options.emulator = split(*emulator, ';');
            if (options.emulator.front().empty()) {
                usage_error("--emulator needs a program");
            }
        } else if (const auto skip = value("--skip=")) {
            for (const std::string& name : split(*skip, ',')) {
                if (!sign_check::verify::is_check(name)) {
                    usage_error("--skip: there is no check called '" + name + "'");
                }
                options.skip.push_back(name);
            }
        } else {
            usage_error("unknown option '" + arg + "'");
        }
    }
    if (programs.empty()) {
        usage_error("no program to check");
    }

    std::vector<Report> reports(programs.size());
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i = next++; i < programs.size(); i = next++) {
            reports[i] = sign_check::verify::check_program(programs[i], options);
        }
    };
    std::vector<std::thread> pool;
    const unsigned threads = std::min<unsigned>(jobs, static_cast<unsigned>(programs.size()));
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back(work);
    }
    for (std::thread& thread : pool) {
        thread.join();
    }

    sign_check::verify::write_report(std::cout, reports, format,
                                     format == Format::text && colour_wanted());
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
