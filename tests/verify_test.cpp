// sign-check-verify, run as a user runs it: on learner-style programs with a
// known fault each (tests/fixtures), and on sign-check itself.  Each run's
// result, the checks that failed, the words that name the faults and the exit
// status are compared; the JSON report has to parse.

#include "child_process.hpp"
#include "dialogue.hpp"
#include "json.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace sign_check {
namespace {

using namespace std::chrono_literals;

std::filesystem::path verifier()
{
    return SIGN_CHECK_VERIFY_EXE;
}

std::string fixture(const std::string& name)
{
    return (std::filesystem::path(SIGN_CHECK_FIXTURES_DIR) / (name + SIGN_CHECK_EXE_SUFFIX))
        .string();
}

#ifdef _WIN32
constexpr bool posix = false;
#else
constexpr bool posix = true;
#endif

// Generous: a fixture that hangs costs the checker a few deadlines of its own.
constexpr auto verify_timeout = 120s * time_factor;

// Runs sign-check-verify with these arguments, given no input.
RunResult verify(std::vector<std::string> arguments,
                 std::optional<std::vector<std::string>> environment = std::nullopt)
{
    Limits limits = test_limits();
#ifdef SIGN_CHECK_TEST_EMULATOR
    // The checker runs through the emulator, and so must what it runs.
    arguments.insert(arguments.begin(), std::string("--emulator=") + SIGN_CHECK_TEST_EMULATOR);
#endif
    if (time_factor > 1) {
        // The checker's deadline for each run (2 s), stretched as ours are.
        arguments.insert(arguments.begin(), "--timeout=" + std::to_string(2 * time_factor));
    }
#ifdef SIGN_CHECK_TEST_NO_MEMORY_LIMIT
    // What the checker runs is built as it is.
    arguments.insert(arguments.begin(), "--memory=0");
#endif
    limits.arguments = std::move(arguments);
    limits.output_limit = std::size_t{16} << 20U; // its reports are longer than a dialogue
    // No CPU limit of ours: its children would inherit it, and a child may
    // not be given more than its parent's hard limit.  The checker limits
    // its runs itself.
    limits.cpu_time = std::chrono::seconds{0};
    limits.environment = std::move(environment);
    return run(verifier(), "", limits, verify_timeout);
}

json::Value parse_report(const RunResult& result)
{
    try {
        return json::parse(result.out);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what() << "\n" << result.out;
        return {};
    }
}

struct Expected {
    const char* name; // of the fixture; "sign-check" is ours
    bool strict;
    const char* result;
    std::set<std::string> checks;   // that fail
    std::vector<std::string> words; // in the summary line
    std::string said;               // in one of the findings' messages
};

std::ostream& operator<<(std::ostream& os, const Expected& expected)
{
    std::string name = expected.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return os << name << (expected.strict ? "_strict" : "");
}

// clang-format off
const std::vector<Expected> expectations = {
    {"sign-check", false, "pass", {}, {}, ""},
    {"starts_at_five", false, "pass", {}, {}, ""},
    {"ignore_after", false, "pass", {}, {}, ""},
#ifndef _WIN32
    // Sharing a file's offset with a child is a POSIX case.
    {"ignore_after", true, "fail", {"strict-leaves-rest"}, {"reads past the number"},
     "not 1 just past the number"},
#endif
    {"wrong_prompt", false, "fail", {"dialogue"}, {"wrong prompt"}, "It is so in every run"},
    {"missing_newline", false, "fail", {"dialogue"}, {"no newline after the verdict"}, ""},
    {"wrong_boundary", false, "fail", {"dialogue"}, {"wrong verdict"},
     "It answers \"You entered a negative number\" where the number is zero."},
#ifdef _WIN32
    // abort() ends a Windows program with exit status 3.
    {"crash_on_letters", false, "fail", {"dialogue", "no-number", "exit-status", "quiet"},
     {"exit status 3", "writes to standard error", "no verdict line"}, "exit status 3"},
#else
    {"crash_on_letters", false, "fail", {"dialogue", "no-number", "exit-status", "quiet"},
     {"crashes", "writes to standard error", "no verdict line"}, "It is ended by signal 6"},
#endif
    {"retry_loop", false, "fail", {"bounded"}, {"keeps writing"},
     "It kept writing 'Invalid input. Please enter a number: ' after end of input; stopped "
     "after 64 KiB."},
    {"spins_on_bad_input", false, "fail", {"bounded"}, {"does not end"},
     "after end of input, so it was stopped."},
    {"late_prompt", false, "fail", {"prompt-first"}, {"prompt shown late"}, ""},
    {"pause", false, "fail", {"no-pause"}, {"waits after the verdict"}, "a pause"},
    {"writes_file", false, "fail", {"quiet"}, {"writes files"},
     "It leaves files in its working directory: numbers.log."},
    {"writes_stderr", false, "fail", {"quiet"}, {"writes to standard error"}, ""},
#ifndef _WIN32
    {"leaves_child", false, "fail", {"quiet"}, {"leaves a process behind"}, ""},
    {"sign-check", true, "pass", {}, {}, ""},
#endif
};
// clang-format on

std::string path_of(const Expected& expected)
{
    return expected.name == std::string("sign-check") ? program().string() : fixture(expected.name);
}

std::vector<std::string> arguments(const Expected& expected, const char* format)
{
    std::vector<std::string> args{std::string("--format=") + format};
    if (expected.strict) {
        args.emplace_back("--strict");
#ifdef SIGN_CHECK_LIBCXX
        // libc++ keeps every digit of a number it reads, so its memory
        // cannot stay flat over 100 million of them.
        args.emplace_back("--skip=strict-memory-digits");
#endif
    }
    args.push_back(path_of(expected));
    return args;
}

// The checks that a program's findings fail.
std::set<std::string> failed_checks(const json::Value& checked)
{
    std::set<std::string> failed;
    for (const json::Value& finding : checked.at("findings").array) {
        failed.insert(finding.at("check").string);
    }
    return failed;
}

// Whether one of the findings' messages says this.
bool says(const json::Value& checked, const std::string& text)
{
    const auto& findings = checked.at("findings").array;
    return std::any_of(findings.begin(), findings.end(), [&text](const json::Value& finding) {
        return finding.at("message").string.find(text) != std::string::npos;
    });
}

// Whether each finding's input, expected and actual are strings or null.
bool texts_or_null(const json::Value& checked)
{
    const auto& findings = checked.at("findings").array;
    return std::all_of(findings.begin(), findings.end(), [](const json::Value& finding) {
        static const std::array<const char*, 3> fields{"input", "expected", "actual"};
        return std::all_of(fields.begin(), fields.end(), [&finding](const char* f) {
            const auto type = finding.at(f).type;
            return type == json::Value::Type::string || type == json::Value::Type::null;
        });
    });
}

class Verify : public ::testing::TestWithParam<Expected> {};

TEST_P(Verify, FindsWhatIsWrong)
{
    const Expected& expected = GetParam();
    const RunResult result = verify(arguments(expected, "json"));
    EXPECT_EQ(result.exit.status, expected.checks.empty() ? 0 : 1) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const json::Value report = parse_report(result);
    ASSERT_EQ(report.at("programs").array.size(), 1U);
    const json::Value& checked = report.at("programs").array[0];
    EXPECT_EQ(checked.at("program").string, path_of(expected));
    EXPECT_EQ(checked.at("result").string, expected.result);
    EXPECT_EQ(checked.at("seconds").type, json::Value::Type::number);
    EXPECT_EQ(failed_checks(checked), expected.checks) << result.out;
    EXPECT_TRUE(expected.said.empty() || says(checked, expected.said))
        << "no finding says: " << expected.said << "\n"
        << result.out;
    EXPECT_TRUE(texts_or_null(checked)) << result.out;
}

// The summary line of the text report names each fault in a few words.
TEST_P(Verify, SaysItInAFewWords)
{
    const Expected& expected = GetParam();
    const RunResult text = verify(arguments(expected, "text"));
    const std::string summary = text.out.substr(0, text.out.find('\n'));
    EXPECT_EQ(summary.find(path_of(expected)), 0U) << summary;
    EXPECT_NE(summary.find(expected.checks.empty() ? " PASS " : " FAIL "), std::string::npos)
        << summary;
    const auto missing = std::find_if(
        expected.words.begin(), expected.words.end(),
        [&summary](const std::string& word) { return summary.find(word) == std::string::npos; });
    EXPECT_EQ(missing, expected.words.end()) << summary;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Verify, ::testing::ValuesIn(expectations),
                         ::testing::PrintToStringParamName());

// The lines of the text report's first fault that show the two texts and
// the marker below them.
struct Marked {
    std::string expected;
    std::string actual;
    std::string marker;
};

Marked first_marked(const std::string& report)
{
    std::istringstream lines(report);
    Marked marked;
    std::string line;
    while (std::getline(lines, line) && line.find("expected: ") == std::string::npos) {
    }
    marked.expected = line;
    std::getline(lines, marked.actual);
    std::getline(lines, marked.marker);
    return marked;
}

// The column, counted in characters (the middle dot is two bytes), of the
// first byte where two lines differ.
std::size_t difference_column(const std::string& a, const std::string& b)
{
    const auto end =
        std::mismatch(a.begin(),
                      a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), b.size())),
                      b.begin())
            .first;
    return static_cast<std::size_t>(std::count_if(
        a.begin(), end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

// What the text report shows of a fault: the input, both texts made visible,
// and a marker under the first byte that differs.
TEST(TextReport, MarksTheFirstDifference)
{
    const RunResult result = verify({fixture("wrong_prompt")});
    Marked marked = first_marked(result.out);
    // The blank after the colon, shown as a middle dot, is what is missing.
    EXPECT_NE(marked.expected.find("Enter\xC2\xB7"
                                   "a\xC2\xB7number:\xC2\xB7\""),
              std::string::npos)
        << marked.expected;
    EXPECT_NE(marked.actual.find("Enter\xC2\xB7"
                                 "a\xC2\xB7number:\""),
              std::string::npos)
        << marked.actual;
    // The labels "expected: " and "actual:   " line up, so the lines differ
    // first where the texts do.
    EXPECT_EQ(marked.expected.find("expected: "), marked.actual.find("actual:   "));
    marked.expected.replace(marked.expected.find("expected: "), 10, "          ");
    marked.actual.replace(marked.actual.find("actual:   "), 10, "          ");
    EXPECT_EQ(marked.marker.find("^ first difference"),
              difference_column(marked.actual, marked.expected))
        << marked.marker;
    // The first input of the table.
    EXPECT_NE(result.out.find("input:    \"0\\n\""), std::string::npos) << result.out;
}

TEST(Reports, CsvHasAHeaderAndALinePerProgramInTheOrderGiven)
{
    const std::array<std::string, 3> programs = {fixture("wrong_boundary"), program().string(),
                                                 fixture("writes_stderr")};
    const std::array<std::string, 3> rows = {",fail,1,wrong verdict,", ",pass,0,,",
                                             ",fail,1,writes to standard error,"};
    const RunResult result = verify({"--format=csv", programs[0], programs[1], programs[2]});
    EXPECT_EQ(result.exit.status, 1);
    std::istringstream lines(result.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 4U) << result.out;
    EXPECT_EQ(got[0], "program,result,faults,summary,seconds\r");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(got.at(i + 1).find(programs.at(i) + rows.at(i)), 0U) << got.at(i + 1);
    }
}

TEST(Reports, JsonListsTheProgramsInTheOrderGiven)
{
    const std::vector<std::string> programs = {fixture("wrong_boundary"), program().string(),
                                               fixture("writes_stderr")};
    const RunResult result =
        verify({"--format=json", "--jobs=3", programs[0], programs[1], programs[2]});
    const json::Value report = parse_report(result);
    const auto& checked = report.at("programs").array;
    std::vector<std::string> listed(checked.size());
    std::transform(checked.begin(), checked.end(), listed.begin(),
                   [](const json::Value& c) { return c.at("program").string; });
    EXPECT_EQ(listed, programs);
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(Reports, JUnitHasASuitePerProgramAndACasePerCheck)
{
    const RunResult result =
        verify({"--format=junit", fixture("wrong_boundary"), program().string()});
    EXPECT_EQ(result.exit.status, 1);
    const std::string& xml = result.out;
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0U);
    EXPECT_EQ(count_of(xml, "<testsuite "), 2U);
    EXPECT_EQ(count_of(xml, "</testsuite>"), 2U);
    EXPECT_EQ(count_of(xml, "<testcase ") % 2, 0U);
    EXPECT_EQ(count_of(xml, "<failure "), 1U);
    EXPECT_NE(xml.find("name=\"dialogue\" time=\"0\">\n      <failure message=\"It answers "
                       "&quot;You entered a negative number&quot; where the number is zero.\""),
              std::string::npos)
        << xml;
}

TEST(ExitStatus, TwoWhenAProgramCannotBeRun)
{
    const TempFile text("just some text\n");
    const std::string missing =
        (std::filesystem::path(SIGN_CHECK_FIXTURES_DIR) / "no-such").string();
    const RunResult result =
        verify({"--format=csv", program().string(), missing, text.path(), fixture("pause")});
    EXPECT_EQ(result.exit.status, 2);
    std::istringstream lines(result.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(line.substr(0, line.rfind(',')));
    }
    // A text file is not executable on POSIX; on Windows, not a program.
    const std::string text_fault = posix ? "not executable" : "not a program";
    const std::vector<std::string> expected = {
        "program,result,faults,summary", program().string() + ",pass,0,",
        missing + ",error,1,not found", text.path() + ",error,1," + text_fault,
        fixture("pause") + ",fail,1,waits after the verdict"};
    EXPECT_EQ(rows, expected) << result.out;
}

// A program at a path that a shell would take apart is run as given.
TEST(Paths, WithBlanksQuotesAndDollarsAreJustPaths)
{
    const TempFile base;
    const std::filesystem::path folder = base.path() + " $(false) 'x' `y`";
    std::filesystem::create_directory(folder);
    const std::filesystem::path odd = folder / ("my program" SIGN_CHECK_EXE_SUFFIX);
    std::filesystem::copy_file(fixture("wrong_boundary"), odd);
    const RunResult result = verify({"--format=csv", odd.string()});
    std::error_code error;
    std::filesystem::remove_all(folder, error);
    EXPECT_EQ(result.exit.status, 1) << result.out << result.err;
    EXPECT_NE(result.out.find("\r\n" + odd.string() + ",fail,1,wrong verdict,"), std::string::npos)
        << result.out;
}

struct Misuse {
    const char* name;
    std::vector<std::string> arguments;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const Misuse& misuse)
{
    return os << misuse.name;
}

class Usage : public ::testing::TestWithParam<Misuse> {};

TEST_P(Usage, OneLineAndTheUsageOnStandardError)
{
    const RunResult result = verify(GetParam().arguments);
    EXPECT_EQ(result.exit.status, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("sign-check-verify: " + GetParam().message + "\nusage: ", 0), 0U)
        << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Misuses, Usage,
    ::testing::Values(
        Misuse{"no_program", {}, "no program to check"},
        Misuse{"unknown_option", {"--fast", "x"}, "unknown option '--fast'"},
        Misuse{
            "bad_format", {"--format=xml", "x"}, "unknown format 'xml' (text, json, csv or junit)"},
        Misuse{
            "bad_jobs", {"--jobs=0", "x"}, "--jobs takes a whole number from 1 to 1024, not '0'"},
        Misuse{"bad_timeout",
               {"--timeout=soon", "x"},
               "--timeout takes seconds from 0.05 to 3600, not 'soon'"},
        Misuse{"bad_skip", {"--skip=speed", "x"}, "--skip: there is no check called 'speed'"}),
    ::testing::PrintToStringParamName());

TEST(Help, ShowsTheOptionsAndExitsWith0)
{
    const RunResult result = verify({"--help"});
    EXPECT_EQ(result.exit.status, 0);
    for (const char* option : {"--strict", "--format=", "--jobs=", "--timeout=", "--line-ends=",
                               "--emulator=", "--memory=", "--skip="}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
}

#ifndef _WIN32
// Colour on a terminal, unless NO_COLOR is set; never through a pipe.
TEST(Colour, OnlyOnATerminalWithoutNoColor)
{
    const auto on_terminal = [](bool no_color) {
        Limits limits = test_limits();
        limits.arguments = {program().string()};
        if (no_color) {
            limits.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "NO_COLOR=1"};
        }
        Child child(verifier(), Child::Terminal{}, limits);
        child.finish(verify_timeout);
        return child.out();
    };
    // The result word in colour, whatever the result.
    EXPECT_NE(on_terminal(false).find("\x1b[1;3"), std::string::npos);
    EXPECT_EQ(on_terminal(true).find('\x1b'), std::string::npos);
    EXPECT_EQ(verify({program().string()}).out.find('\x1b'), std::string::npos);
}
#endif

} // namespace
} // namespace sign_check
