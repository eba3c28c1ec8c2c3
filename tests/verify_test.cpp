// sign-check-verify, run as a user runs it: on learner-style programs with a
// known fault each (tests/fixtures), and on sign-check itself.  Each run's
// result, the checks that failed, the words that name the faults and the exit
// status are compared; the JSON report has to parse.

#include "child_process.hpp"
#include "dialogue.hpp"
#include "submissions.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere
#endif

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
// The fixtures are built with the same C++ library as these tests.
#ifdef _LIBCPP_VERSION
constexpr bool libcxx = true;
#else
constexpr bool libcxx = false;
#endif

// Generous: a fixture that hangs costs the checker a few deadlines of its own.
constexpr auto verify_timeout = 120s * time_factor;

// Runs sign-check-verify with these arguments, given no input.
// The checker itself is ours: it runs unconfined, and contains what it runs;
// its many threads' stacks are address space, which no cap fits.
Limits verifier_limits()
{
    Limits limits = test_limits();
    limits.confinement = Confinement::unconfined;
    limits.memory = 0;
    return limits;
}

// Whether one of the arguments is option (given as "--name" or "--name=").
bool gives(const std::vector<std::string>& arguments, const std::string& option)
{
    return std::any_of(arguments.begin(), arguments.end(), [&option](const std::string& a) {
        return a == option || a.rfind(option + "=", 0) == 0;
    });
}

// The checker's arguments, with what this build needs put before them where
// the test does not give it.
std::vector<std::string> verifier_arguments(std::vector<std::string> arguments)
{
#ifdef SIGN_CHECK_TEST_EMULATOR
    // The checker runs through the emulator, and so must what it runs; from
    // in there it can make no sandbox (see test_limits()).
    if (!gives(arguments, "--emulator")) {
        arguments.insert(arguments.begin(), std::string("--emulator=") + SIGN_CHECK_TEST_EMULATOR);
    }
    arguments.insert(arguments.begin(), "--unconfined");
#endif
    // The checker's deadline for each run (2 s), stretched as ours are; and,
    // where each run costs several times its native time, two runs at once,
    // not one a core: CTest runs as many checkers as there are cores.
    if (time_factor > 1 && !gives(arguments, "--timeout")) {
        arguments.insert(arguments.begin(), "--timeout=" + std::to_string(2 * time_factor));
    }
    const auto jobs = [](const std::string& a) {
        return a.rfind("--jobs", 0) == 0 || a.rfind("-j", 0) == 0;
    };
    if (time_factor > 1 && std::none_of(arguments.begin(), arguments.end(), jobs)) {
        arguments.insert(arguments.begin(), "--jobs=2");
    }
#ifdef SIGN_CHECK_TEST_NO_MEMORY_LIMIT
    // What the checker runs is built as it is.
    arguments.insert(arguments.begin(), "--memory=0");
#endif
    return arguments;
}

RunResult verify(std::vector<std::string> arguments,
                 std::optional<std::vector<std::string>> environment = std::nullopt)
{
    Limits limits = verifier_limits();
    limits.arguments = verifier_arguments(std::move(arguments));
    limits.output_limit = std::size_t{16} << 20U; // its reports are longer than a dialogue
    // No CPU limit of ours: its children would inherit it, and a child may
    // not be given more than its parent's hard limit.  The checker limits
    // its runs itself.
    limits.cpu_time = std::chrono::seconds{0};
    limits.environment = std::move(environment);
    return run(verifier(), "", limits, verify_timeout);
}

nlohmann::json parse_report(const RunResult& result)
{
    try {
        return nlohmann::json::parse(result.out);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what() << "\n" << result.out;
        return nlohmann::json::object();
    }
}

// One row of tests/fixtures/expectations.txt, which .ci/verify reads too.
struct Expected {
    std::string name; // of the fixture; "sign-check" is ours
    std::string options;
    std::string result;
    std::set<std::string> checks; // that fail
    std::string summary;          // the summary line's words
    std::string said;             // in one of the findings' messages or hints
};

std::ostream& operator<<(std::ostream& os, const Expected& expected)
{
    std::string name = expected.name + expected.options;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return std::isalnum(c) == 0; }, '_');
    return os << name;
}

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    if (!text.empty() && text.back() == separator) {
        parts.emplace_back();
    }
    return parts;
}

// The rows for this platform.
std::vector<Expected> expectations()
{
    std::ifstream table(SIGN_CHECK_EXPECTATIONS);
    std::vector<Expected> rows;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::vector<std::string> fields = split(line, '|');
        if (fields.size() != 7) {
            ADD_FAILURE() << "not 7 fields: " << line;
            continue;
        }
        const std::string& where = fields[2];
        const bool here = where == "all" || where == (posix ? "posix" : "windows") ||
                          (posix && where == (libcxx ? "libc++" : "libstdc++"));
        if (!here) {
            continue;
        }
        const std::vector<std::string> checks = split(fields[4], ',');
        rows.push_back({fields[0],
                        fields[1],
                        fields[3],
                        {checks.begin(), checks.end()},
                        fields[5],
                        fields[6]});
    }
    return rows;
}

std::string path_of(const Expected& expected)
{
    return expected.name == "sign-check" ? program().string() : fixture(expected.name);
}

std::vector<std::string> arguments(const Expected& expected, const char* format)
{
    std::vector<std::string> args{std::string("--format=") + format};
    if (!expected.options.empty()) {
        args.push_back(expected.options);
    }
#ifdef SIGN_CHECK_LIBCXX
    if (expected.options == "--strict") {
        // libc++ keeps every digit of a number it reads, so its memory
        // cannot stay flat over 100 million of them.
        args.emplace_back("--skip=strict-memory-digits");
    }
#endif
    args.push_back(path_of(expected));
    return args;
}

// The checks that a program's findings fail.
std::set<std::string> failed_checks(const nlohmann::json& checked)
{
    std::set<std::string> failed;
    for (const auto& finding : checked.at("findings")) {
        failed.insert(finding.at("check").get<std::string>());
    }
    return failed;
}

// Whether one of the findings' messages or hints says this.
bool says(const nlohmann::json& checked, const std::string& text)
{
    const auto& findings = checked.at("findings");
    return std::any_of(findings.begin(), findings.end(), [&text](const nlohmann::json& finding) {
        return std::any_of(finding.begin(), finding.end(), [&text](const nlohmann::json& field) {
            return field.is_string() && field.get<std::string>().find(text) != std::string::npos;
        });
    });
}

// Whether each finding has every field, of its type.
bool whole(const nlohmann::json& checked)
{
    const auto& findings = checked.at("findings");
    return std::all_of(findings.begin(), findings.end(), [](const nlohmann::json& finding) {
        const auto text = [&finding](const char* f) { return finding.at(f).is_string(); };
        const auto text_or_null = [&finding](const char* f) {
            return finding.at(f).is_string() || finding.at(f).is_null();
        };
        return text("check") && text("brief") && text("message") && text("ending") &&
               text("stderr") && text_or_null("input") && text_or_null("expected") &&
               text_or_null("actual") && text_or_null("hint") &&
               finding.at("runs").is_number_unsigned();
    });
}

class Verify : public ::testing::TestWithParam<Expected> {};

TEST_P(Verify, FindsWhatIsWrong)
{
    const Expected& expected = GetParam();
    const RunResult result = verify(arguments(expected, "json"));
    EXPECT_EQ(result.exit.status, expected.checks.empty() ? 0 : 1) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const nlohmann::json report = parse_report(result);
    ASSERT_EQ(report.at("programs").size(), 1U);
    const nlohmann::json& checked = report.at("programs")[0];
    // By its real path, as the system spells it (under wine, Z:\...).
    EXPECT_EQ(checked.at("program"), std::filesystem::canonical(path_of(expected)).string());
    EXPECT_EQ(checked.at("result"), expected.result);
    EXPECT_TRUE(checked.at("seconds").is_number());
    EXPECT_EQ(failed_checks(checked), expected.checks) << result.out;
    EXPECT_TRUE(expected.said.empty() || says(checked, expected.said))
        << "no finding says: " << expected.said << "\n"
        << result.out;
    EXPECT_TRUE(whole(checked)) << result.out;
}

// The summary line of the text report names each fault in a few words.
TEST_P(Verify, SaysItInAFewWords)
{
    const Expected& expected = GetParam();
    const RunResult text = verify(arguments(expected, "text"));
    // Below the line that says how the runs were contained, and a blank one.
    const std::size_t first = text.out.find("\n\n") + 2;
    const std::string summary = text.out.substr(first, text.out.find('\n', first) - first);
    // The learner, named by the program's stem.
    EXPECT_EQ(summary.find(std::filesystem::path(path_of(expected)).stem().string() + " "), 0U)
        << summary;
    EXPECT_NE(summary.find(expected.checks.empty() ? " PASS " : " FAIL "), std::string::npos)
        << summary;
    // The words between the score and the seconds, exactly.
    const std::size_t result_end = summary.find(" PASS ") == std::string::npos
                                       ? summary.find(" FAIL ") + 5
                                       : summary.find(" PASS ") + 5;
    const std::size_t score = summary.find_first_not_of(' ', result_end);
    EXPECT_NE(summary.find("/100", score), std::string::npos) << summary;
    const std::size_t from = summary.find_first_not_of(' ', summary.find(' ', score));
    const std::size_t seconds = summary.rfind(' ', summary.size() - 3);
    const std::string words = from < seconds ? summary.substr(from, seconds - from) : std::string();
    EXPECT_EQ(words.empty() ? words : words.substr(0, words.size() - 1), expected.summary)
        << summary;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Verify, ::testing::ValuesIn(expectations()),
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

// A crash's traceback on standard error: its last line, which says what went
// wrong, is in every format that shows a finding's details.
TEST(Reports, KeepTheLastLineOfACrashInEveryFormat)
{
    for (const char* format :
         {"text", "json", "junit", "gradescope", "prairielearn", "tap", "html"}) {
        SCOPED_TRACE(format);
        const RunResult result =
            verify({std::string("--format=") + format, fixture("traceback_on_letters")});
        EXPECT_EQ(result.exit.status, 1) << result.err;
        EXPECT_NE(result.out.find("Traceback"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("ValueError"), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("boom"), std::string::npos) << result.out;
    }
}

// A learner's score in the gradebook, from the points that the findings
// lost: out of 100 over the checks that run here, where on Windows the
// terminal check's 5 do not.
std::string score_losing(double lost)
{
#ifdef _WIN32
    constexpr double checked = 95;
#else
    constexpr double checked = 100;
#endif
    std::ostringstream out;
    out << std::round(1000 * (checked - lost) / checked) / 10;
    return out.str();
}

TEST(Reports, CsvHasAHeaderAndALinePerProgramInTheOrderGiven)
{
    const std::array<std::string, 3> programs = {fixture("wrong_boundary"), program().string(),
                                                 fixture("writes_stderr")};
    // Each learner named by the program's stem, with the points of the
    // checks failed lost: the shares of the dialogue's groups that `<=`
    // answers wrong (zero, text after, decimal, fractions, not a number:
    // 17 of its 45), standard error's 5.
    const std::array<std::string, 3> rows = {
        "wrong_boundary," + score_losing(17) + ",100,fail,wrong verdict\r",
        "sign-check,100,100,pass,\r",
        "writes_stderr," + score_losing(5) + ",100,fail,writes to standard error\r"};
    const RunResult result = verify({"--format=csv", programs[0], programs[1], programs[2]});
    EXPECT_EQ(result.exit.status, 1);
    std::istringstream lines(result.out);
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);) {
        got.push_back(line);
    }
    ASSERT_EQ(got.size(), 4U) << result.out;
    EXPECT_EQ(got[0], "student,score,max_score,result,feedback\r");
    for (std::size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(got.at(i + 1), rows.at(i));
    }
}

// Scores order programs as a teacher would.  Each row: a fixture that
// should score above another, or the same.
TEST(Scores, OrderProgramsAsATeacherWould)
{
    const std::vector<std::string> names = {"starts_at_five",  "misspelt_verdict", "misspelt_zero",
                                            "reads_long_long", "reads_double",     "no_negative",
                                            "wrong_boundary",  "crash_on_letters", "retry_loop",
                                            "silent",          "never_answers"};
    std::vector<std::string> given = {"--format=json", program().string()};
    std::transform(names.begin(), names.end(), std::back_inserter(given), fixture);
    const nlohmann::json report = parse_report(verify(given));
    std::map<std::string, double> score;
    for (const nlohmann::json& one : report.at("programs")) {
        score[std::filesystem::path(one.at("program").get<std::string>()).stem().string()] =
            one.at("score").get<double>();
    }
    ASSERT_EQ(score.size(), names.size() + 1) << report.dump(1);
    struct Row {
        const char* higher;
        const char* lower; // or the same, where same
        bool same = false;
    };
    // clang-format off
    const std::vector<Row> rows = {
        // Correct programs score 100, above any fault.
        {"sign-check", "starts_at_five", true},
        {"starts_at_five", "misspelt_verdict"},
        // The same fault scores the same whichever verdict it hits.
        {"misspelt_verdict", "misspelt_zero", true},
        // Wrong on one group above wrong on several.
        {"reads_long_long", "no_negative"},     // beyond the range, against every negative
        {"reads_double", "wrong_boundary"},     // fractions, against every zero
        {"reads_long_long", "wrong_boundary"},
        // Silence below any program that answers.
        {"crash_on_letters", "silent"},
        {"retry_loop", "silent"},
        {"no_negative", "silent"},
        {"crash_on_letters", "never_answers"},
        {"retry_loop", "never_answers"},
    };
    // clang-format on
    for (const Row& row : rows) {
        if (row.same) {
            EXPECT_EQ(score.at(row.higher), score.at(row.lower)) << row.higher << ", " << row.lower;
        } else {
            EXPECT_GT(score.at(row.higher), score.at(row.lower)) << row.higher << ", " << row.lower;
        }
    }
    EXPECT_EQ(score.at("sign-check"), 100);
}

TEST(Reports, JsonListsTheProgramsInTheOrderGiven)
{
    const std::vector<std::string> programs = {fixture("wrong_boundary"), program().string(),
                                               fixture("writes_stderr")};
    const RunResult result =
        verify({"--format=json", "--jobs=3", programs[0], programs[1], programs[2]});
    const nlohmann::json report = parse_report(result);
    const auto& checked = report.at("programs");
    std::vector<std::string> listed(checked.size());
    std::transform(checked.begin(), checked.end(), listed.begin(),
                   [](const nlohmann::json& one) { return one.at("program").get<std::string>(); });
    std::vector<std::string> real(programs.size());
    std::transform(programs.begin(), programs.end(), real.begin(), [](const std::string& given) {
        return std::filesystem::canonical(given).string();
    });
    EXPECT_EQ(listed, real);
    EXPECT_TRUE(report.at("seconds").is_number());
}

// A program that sleeps after its verdict is told so the same way whatever
// --jobs: the runs cut once it has paused twice are always the same ones,
// and each of them counts.
TEST(Reports, APauseTheSameWhateverTheJobs)
{
    const auto findings = [](const char* jobs) {
        const RunResult result = verify({"--format=json", jobs, fixture("sleeps_after_verdict")});
        nlohmann::json checked = parse_report(result).at("programs").at(0);
        for (nlohmann::json& finding : checked.at("findings")) {
            finding.erase("message"); // its figure is measured
        }
        return nlohmann::json{checked.at("findings"), checked.at("scores")};
    };
    const nlohmann::json one = findings("--jobs=1");
    EXPECT_EQ(findings("--jobs=4"), one);
    ASSERT_EQ(one.at(0).size(), 1U) << one.dump(2);
    EXPECT_EQ(one.at(0).at(0).at("check"), "no-pause");
}

std::size_t count_of(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// The top counts are the suites' summed, skipped checks counted in each
// suite (the common schema has no skipped count for the whole); one
// <failure> for each finding; every testcase has a time.
TEST(Reports, JUnitHasASuitePerProgramAndACasePerCheck)
{
    const RunResult result =
        verify({"--format=junit", "--skip=no-pause", fixture("reads_double"), program().string()});
    EXPECT_EQ(result.exit.status, 1);
    const std::string& xml = result.out;
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0U);
    EXPECT_EQ(count_of(xml, "<testsuite "), 2U);
    EXPECT_EQ(count_of(xml, "</testsuite>"), 2U);
    const std::size_t testcases = count_of(xml, "<testcase ");
    EXPECT_EQ(testcases % 2, 0U);
    EXPECT_NE(xml.find(" tests=\"" + std::to_string(testcases) + "\""), std::string::npos) << xml;
    EXPECT_NE(xml.find(" failures=\"1\" errors=\"0\" time=\""), std::string::npos) << xml;
    EXPECT_EQ(count_of(xml, " skipped=\"1\""), 2U);
    EXPECT_EQ(count_of(xml, "<skipped "), 2U);
    // reads_double answers at least -0.5 and 0.5 wrongly (libc++ 0x1F too):
    // a <failure> for each, not one for them all.
    EXPECT_GE(count_of(xml, "<failure "), 2U);
    EXPECT_NE(xml.find("<failure message=\"It answers &quot;You entered a negative number&quot; "
                       "where the number is zero.\" type=\"wrong verdict\">"),
              std::string::npos)
        << xml;
    EXPECT_EQ(count_of(xml, " time=\""), testcases + 2 + 1);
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
        rows.push_back(line.substr(0, line.size() - 1)); // the CR
    }
    // A text file is the learner's: nothing to check, which fails with no
    // points; a path that is not there is the command line's.
    const std::vector<std::string> expected = {
        "student,score,max_score,result,feedback", "sign-check,100,100,pass,",
        "no-such,0,100,error,not found",
        std::filesystem::path(text.path()).stem().string() + ",0,100,fail,nothing to check",
        "pause," + score_losing(10) + ",100,fail,waits after the verdict"};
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
    EXPECT_NE(result.out.find("\r\nmy program," + score_losing(17) + ",100,fail,wrong verdict\r\n"),
              std::string::npos)
        << result.out;
}

// The class fixture of sources, compiled and checked by the checker as a
// teacher runs it on a folder: a row per learner.
class ClassOfSources : public ::testing::Test {
  protected:
    void SetUp() override
    {
#ifdef SIGN_CHECK_TEST_EMULATOR
        GTEST_SKIP() << "the compiler on the PATH makes programs for this machine, not the "
                        "emulated one";
#endif
        const std::string cxx =
            sign_check::verify::split_command(sign_check::verify::default_compile_options().cxx)
                .front();
        if (!sign_check::verify::find_compiler(cxx)) {
            GTEST_SKIP() << "no C++ compiler on the PATH (" << cxx << ")";
        }
    }
};

std::filesystem::path class_folder()
{
    return SIGN_CHECK_CLASS_DIR;
}

// The CSV's rows, without the header and the CRs.
std::vector<std::string> csv_rows(const std::string& csv)
{
    std::istringstream lines(csv);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        rows.push_back(line);
    }
    if (!rows.empty()) {
        rows.erase(rows.begin());
    }
    return rows;
}

struct Row {
    std::string student_to_result; // the first four columns, exactly
    std::vector<std::string> feedback_words;
};

TEST_F(ClassOfSources, AGradebookRowPerLearner)
{
    // clang-format off
    const std::vector<Row> rows = {
        {"ada,100,100,pass", {}},
        {"barbara,100,100,pass", {"note (no points): ", "warning", "attempts"}},
        {"dennis,96,100,fail", {"wrong verdict"}},   // a C file: beyond int's range
        {"grace,83,100,fail", {"wrong verdict"}},
        {"ken,0,100,does_not_compile", {"does not compile: ", "sign.cpp:9:", "error", "number"}},
        {"linus,100,100,pass", {}},                  // two sources and a header
        {"margaret,0,100,fail", {"nothing to check"}},
    };
    // clang-format on
    const auto listing = [] {
        std::vector<std::string> paths;
        std::transform(std::filesystem::recursive_directory_iterator(class_folder()),
                       std::filesystem::recursive_directory_iterator(), std::back_inserter(paths),
                       [](const auto& entry) { return entry.path().string(); });
        std::sort(paths.begin(), paths.end());
        return paths;
    };
    const std::vector<std::string> before = listing();
    const RunResult result = verify({"--format=csv", class_folder().string()});
    EXPECT_EQ(result.exit.status, 1) << result.err;
    EXPECT_EQ(listing(), before) << "nothing is written beside the sources";
    EXPECT_EQ(result.out.rfind("student,score,max_score,result,feedback\r\n", 0), 0U);
    const std::vector<std::string> got = csv_rows(result.out);
    ASSERT_EQ(got.size(), rows.size()) << result.out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::string& row = got[i];
        EXPECT_EQ(row.rfind(rows[i].student_to_result + ",", 0), 0U) << row;
        const std::string feedback = row.substr(rows[i].student_to_result.size() + 1);
        if (rows[i].feedback_words.empty()) {
            EXPECT_EQ(feedback, "") << row;
        }
        for (const std::string& word : rows[i].feedback_words) {
            EXPECT_NE(feedback.find(word), std::string::npos) << word << " in " << row;
        }
    }
}

// Sources and programs given together: the programs are checked while the
// sources compile, and the rows are in the order given, the same bytes
// whatever --jobs.
TEST_F(ClassOfSources, SourcesAndProgramsInTheOrderGivenWhateverTheJobs)
{
    const std::vector<std::string> given{(class_folder() / "grace").string(),
                                         fixture("wrong_prompt"),
                                         (class_folder() / "ken").string(),
                                         (class_folder() / "ada").string(),
                                         program().string(),
                                         (class_folder() / "dennis.c").string()};
    std::vector<std::string> one{"--format=csv", "--jobs=1"};
    one.insert(one.end(), given.begin(), given.end());
    const RunResult result = verify(one);
    EXPECT_EQ(result.exit.status, 1) << result.err;
    const std::vector<std::string> rows = csv_rows(result.out);
    std::vector<std::string> students(rows.size());
    std::transform(rows.begin(), rows.end(), students.begin(),
                   [](const std::string& row) { return row.substr(0, row.find(',')); });
    EXPECT_EQ(students, (std::vector<std::string>{"grace", "wrong_prompt", "ken", "ada",
                                                  "sign-check", "dennis"}))
        << result.out;
    std::vector<std::string> three = one;
    three[1] = "--jobs=3";
    EXPECT_EQ(verify(three).out, result.out);
}

// A points file and another maximum: the same checks, other weights.
TEST_F(ClassOfSources, PointsAndMaxScore)
{
    const TempFile points("dialogue = 10  # the verdicts\nno-pause = 90\n");
    const RunResult result =
        verify({"--format=csv", "--points=" + points.path(), "--max-score=20",
                (class_folder() / "grace").string(), (class_folder() / "ken").string()});
    EXPECT_EQ(result.exit.status, 1) << result.err;
    // grace loses 17 of the dialogue's 45 shares, scaled to its 10, of 145
    // (90 and the other checks' 45).
    const std::vector<std::string> rows = csv_rows(result.out);
    ASSERT_EQ(rows.size(), 2U) << result.out;
    EXPECT_EQ(rows[0], "grace,19.5,20,fail,wrong verdict");
    EXPECT_EQ(rows[1].rfind("ken,0,20,does_not_compile,does not compile: ", 0), 0U) << rows[1];
    const RunResult wrong = verify({"--points=" + points.path() + "x", "x"});
    EXPECT_EQ(wrong.exit.status, 2);
}

#ifndef _WIN32
// The class page: the same bytes whatever --jobs, dated by SOURCE_DATE_EPOCH
// and saying the version and the options that shaped it; a date that is not
// a number of seconds is refused.
TEST_F(ClassOfSources, ThePageWhateverTheJobsDatedAsAsked)
{
    const auto dated = [](const std::string& epoch) {
        std::vector<std::string> environment{"SOURCE_DATE_EPOCH=" + epoch};
        // NOLINTNEXTLINE(cppcoreguidelines-pro-bounds-pointer-arithmetic): a C array
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (std::string(*entry).rfind("SOURCE_DATE_EPOCH=", 0) != 0) {
                environment.emplace_back(*entry);
            }
        }
        return environment;
    };
    const std::vector<std::string> given{"--format=html", "--skip=terminal", "--max-score=50",
                                         class_folder().string()};
    std::vector<std::string> one = given;
    one.insert(one.begin(), "--jobs=1");
    std::vector<std::string> four = given;
    four.insert(four.begin(), "--jobs=4");
    const RunResult page = verify(one, dated("31536000"));
    EXPECT_EQ(page.exit.status, 1) << page.err;
    EXPECT_EQ(verify(four, dated("31536000")).out, page.out);
    EXPECT_NE(
        page.out.find("Checked on 1971-01-01 00:00 UTC by sign-check-verify " SIGN_CHECK_VERSION
                      " with <code>--timeout="),
        std::string::npos)
        << page.out;
    EXPECT_NE(page.out.find(" --max-score=50 --show=full --skip=terminal"), std::string::npos);
    const RunResult wrong = verify({"--format=html", class_folder().string()}, dated("yesterday"));
    EXPECT_EQ(wrong.exit.status, 2);
    EXPECT_EQ(wrong.out, "");
    EXPECT_EQ(wrong.err,
              "sign-check-verify: SOURCE_DATE_EPOCH is not a number of seconds: 'yesterday'\n");
}
#endif

// A compiler that is not there, or a command that cannot be read, is the
// checker's trouble, not the learner's: exit status 2.
TEST(ClassOfSourcesErrors, NoCompilerIsTheCheckersError)
{
    const std::string ada = (class_folder() / "ada").string();
    const RunResult missing = verify({"--format=csv", "--cxx=/no/such/c++", ada});
    EXPECT_EQ(missing.exit.status, 2) << missing.err;
    EXPECT_EQ(csv_rows(missing.out), std::vector<std::string>{"ada,0,100,error,not compiled"});
    const RunResult unclosed = verify({"--cxx='c++", ada});
    EXPECT_EQ(unclosed.exit.status, 2);
    EXPECT_EQ(unclosed.out, "");
    EXPECT_NE(unclosed.err.find("unclosed quote"), std::string::npos) << unclosed.err;
}

std::string read_whole(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each learner's feedback: the score, the texts with the first difference
// marked, and as much as --show lets them see.
#ifndef _WIN32
// A class made to harm its classmates and the teacher: each learner
// compiles from its own files only, what the compiler says names them as
// they are in the learner's folder, and what is not a learner's own file
// (a FIFO that would hold the compile, a link out, a source too big to
// read) leaves that learner alone with nothing to check.
TEST_F(ClassOfSources, EachLearnerCompilesFromItsOwnFilesOnly)
{
    const ScratchDirectory folder;
    const std::filesystem::path room = folder.path() / "class";
    const auto write = [&room](const std::string& path, const std::string& text) {
        std::filesystem::create_directories((room / path).parent_path());
        std::ofstream(room / path, std::ios::binary) << text;
    };
    const std::string correct = read_whole(class_folder() / "ada" / "sign_check.cpp");
    write("ada.cpp", "#include \"grace.cpp\"\n");  // a classmate's
    write("bob.cpp", "#include \"secret.txt\"\n"); // what is beside a single file
    write("grace.cpp", correct);
    write("secret.txt", "the teacher's\n");
    write("frank/src/main.cpp", "#pragma message __FILE__\n" + correct);
    write("hal/main.cpp", "#include \"pipe.h\"\n" + correct);
    ASSERT_EQ(mkfifo((room / "hal" / "pipe.h").c_str(), 0600), 0);
    write("gina/main.cpp", correct);
    std::filesystem::create_symlink("../secret.txt", room / "gina" / "notes.h");
    std::filesystem::create_directory_symlink("..", room / "dave");
    write("erin.cpp", "");
    std::filesystem::resize_file(room / "erin.cpp", std::uintmax_t{3} << 29U); // 1.5 GiB, sparse

    const RunResult result = verify({"--format=json", room.string()});
    EXPECT_EQ(result.exit.status, 1) << result.err;
    const nlohmann::json report = parse_report(result);
    struct Learner {
        const char* student;
        const char* result;
        std::string said; // the compile's first line, or the one finding's message
    };
    const std::vector<Learner> learners = {
        {"ada", "does_not_compile", "ada.cpp:1:10: fatal error: "},
        {"bob", "does_not_compile", "bob.cpp:1:10: fatal error: "},
        {"dave", "fail", "a link that leads out of the class folder"},
        {"erin", "fail", "1536 MiB, more than a source may have (8 MiB)"},
        {"frank", "pass", "src/main.cpp:1:"},
        {"gina", "fail", "notes.h: a link that leads out of the learner's folder"},
        {"grace", "pass", ""},
        {"hal", "fail", "pipe.h: not a regular file"},
    };
    const nlohmann::json& programs = report.at("programs");
    ASSERT_EQ(programs.size(), learners.size()) << result.out;
    for (std::size_t i = 0; i < learners.size(); ++i) {
        const nlohmann::json& learner = programs[i];
        SCOPED_TRACE(learners[i].student);
        EXPECT_EQ(learner.at("student"), learners[i].student);
        EXPECT_EQ(learner.at("result"), learners[i].result);
        const std::string errors = learner.at("compile_errors");
        const std::string warnings = learner.at("compile_warnings");
        const std::string said = learners[i].said;
        if (learner.at("result") == "does_not_compile") {
            EXPECT_EQ(errors.substr(0, said.size()), said) << errors;
        } else if (learner.at("result") == "fail") {
            EXPECT_EQ(learner.at("findings").at(0).at("message"), said);
        } else {
            EXPECT_EQ(warnings.substr(0, said.size()), said) << warnings;
        }
        // Never the teacher's folders, nor the checker's scratch.
        for (const std::string& text : {errors, warnings}) {
            EXPECT_EQ(text.find(folder.path().string()), std::string::npos) << text;
            EXPECT_EQ(text.find("/tmp/"), std::string::npos) << text;
        }
    }
    // __FILE__ is the learner's own name for the source, as the place is.
    const std::string frank = programs[4].at("compile_warnings");
    EXPECT_NE(frank.find("src/main.cpp", frank.find("src/main.cpp") + 1), std::string::npos)
        << frank;
    EXPECT_EQ(result.out.find("the teacher's"), std::string::npos);
}
#endif

TEST_F(ClassOfSources, FeedbackForEachLearner)
{
    const TempFile base;
    const std::filesystem::path full = base.path() + "-full";
    const std::filesystem::path verdicts_only = base.path() + "-verdicts";
    const std::string grace = (class_folder() / "grace").string();
    const std::string ken = (class_folder() / "ken").string();
    const std::string ada = (class_folder() / "ada").string();
    EXPECT_EQ(verify({"--feedback-dir=" + full.string(), grace, ken, ada}).exit.status, 1);
    EXPECT_EQ(
        verify({"--feedback-dir=" + verdicts_only.string(), "--show=verdicts", grace}).exit.status,
        1);
    const std::string md = read_whole(full / "grace.md");
    const std::string html = read_whole(full / "grace.html");
    EXPECT_NE(md.find("Score: 83 out of 100"), std::string::npos) << md;
    EXPECT_NE(md.find("\"You\xC2\xB7"
                      "entered\xC2\xB7zero\\n\""),
              std::string::npos)
        << md;
    EXPECT_NE(md.find("^ first difference"), std::string::npos) << md;
    EXPECT_NE(html.find("Score: 83 out of 100"), std::string::npos) << html;
    // The first byte where zero and a negative number part: 'z' against 'a'.
    EXPECT_NE(html.find("entered\xC2\xB7<mark>z</mark>ero\\n"), std::string::npos) << html;
    EXPECT_NE(html.find("entered\xC2\xB7<mark>a</mark>\xC2\xB7negative"), std::string::npos)
        << html;
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // Nothing fetched from elsewhere, and the page says so to the browser.
    EXPECT_EQ(html.find("://"), std::string::npos) << html;
    EXPECT_EQ(html.find(" src="), std::string::npos) << html;
    EXPECT_NE(html.find("content=\"default-src 'none'"), std::string::npos) << html;
    const std::string unbuilt = read_whole(full / "ken.html");
    EXPECT_NE(unbuilt.find("Score: 0 out of 100"), std::string::npos);
    EXPECT_NE(unbuilt.find("&#39;number&#39; was not declared"), std::string::npos) << unbuilt;
    EXPECT_NE(read_whole(full / "ada.md").find("Every check passed."), std::string::npos);
    // --show=verdicts: which check failed, never the expected text.
    for (const char* name : {"grace.md", "grace.html"}) {
        const std::string hidden = read_whole(verdicts_only / name);
        EXPECT_NE(hidden.find("wrong verdict"), std::string::npos) << hidden;
        EXPECT_EQ(hidden.find("zero"), std::string::npos) << hidden;
        EXPECT_EQ(hidden.find("expected"), std::string::npos) << hidden;
    }
    std::error_code ignored;
    std::filesystem::remove_all(full, ignored);
    std::filesystem::remove_all(verdicts_only, ignored);
}

// A path that leads to the same place from any working folder less than 16
// deep: up to the root ("/.." is the root), then down.
std::string from_anywhere(const std::filesystem::path& absolute)
{
    std::string up;
    for (int i = 0; i < 16; ++i) {
        up += "../";
    }
    return up + absolute.relative_path().generic_string();
}

// A program in a folder reached through a link is run and reported by its
// real path, as any other.
TEST(Paths, AProgramThroughALinkIsCheckedByItsRealPath)
{
#ifdef _WIN32
    GTEST_SKIP() << "a link to a folder needs rights that a Windows user may not have";
#endif
    const TempFile link;
    std::filesystem::remove(link.path());
    std::filesystem::create_directory_symlink(std::filesystem::canonical(program()).parent_path(),
                                              link.path());
    const std::string through_link =
        (std::filesystem::path(link.path()) / program().filename()).string();
    const RunResult result = verify({"--format=json", "--skip=terminal", through_link});
    std::filesystem::remove(link.path());
    EXPECT_EQ(result.exit.status, 0) << result.out << result.err;
    EXPECT_EQ(parse_report(result).at("programs").at(0).at("program"),
              std::filesystem::canonical(program()).string());
}

// --only-failed: those who passed are as they were in the earlier report
// (here an earlier report that gave ada 77 of 100), marked as carried over,
// the rest checked anew, every learner listed.  The earlier report was made
// from other paths (relative, through a link to the class) in another
// working folder: it names the learners by their real, absolute paths, which
// work from any folder.
TEST_F(ClassOfSources, OnlyFailedChecksTheRestAgain)
{
    const TempFile link;
    std::filesystem::remove(link.path());
    std::filesystem::create_directory_symlink(class_folder(), link.path());
    const std::filesystem::path through_link = from_anywhere(link.path());
    const RunResult first =
        verify({"--format=json", (through_link / "ada").string(), (through_link / "grace").string(),
                (through_link / "ken").string()});
    EXPECT_EQ(first.exit.status, 1) << first.err;
    nlohmann::json earlier = parse_report(first);
    auto& programs = earlier.at("programs");
    ASSERT_EQ(programs.size(), 3U);
    ASSERT_EQ(programs[0].at("student"), "ada");
    EXPECT_EQ(programs[1].at("program"),
              std::filesystem::canonical(class_folder() / "grace").string());
    programs[0]["score"] = 77;
    programs[2]["score"] = 50; // ken's, checked again
    const TempFile previous(earlier.dump());
    const std::string carried = "not checked again: carried over from " + previous.path();
    const RunResult again = verify({"--format=csv", "--only-failed=" + previous.path()});
    EXPECT_EQ(again.exit.status, 1) << again.err;
    const std::vector<std::string> rows = csv_rows(again.out);
    ASSERT_EQ(rows.size(), 3U) << again.out;
    EXPECT_EQ(rows[0], "ada,77,100,pass," + carried);
    EXPECT_EQ(rows[1], "grace,83,100,fail,wrong verdict");
    EXPECT_EQ(rows[2].rfind("ken,0,100,does_not_compile,", 0), 0U) << rows[2];
    // Given paths, only those among them who did not pass are checked: ken,
    // not given, is as he was.
    const RunResult given =
        verify({"--format=csv", "--only-failed=" + previous.path(),
                (class_folder() / "ada").string(), (through_link / "grace").string()});
    EXPECT_EQ(
        csv_rows(given.out),
        (std::vector<std::string>{"ada,77,100,pass," + carried, "grace,83,100,fail,wrong verdict",
                                  "ken,50,100,does_not_compile," + carried + "; " +
                                      rows[2].substr(rows[2].find("does not"))}))
        << given.out;
    // Every format says who was carried over.
    for (const char* format : {"text", "json", "junit", "tap", "html"}) {
        const RunResult marked =
            verify({std::string("--format=") + format, "--only-failed=" + previous.path(),
                    (class_folder() / "grace").string()});
        EXPECT_NE(marked.out.find(format == std::string("json") ? previous.path() : carried),
                  std::string::npos)
            << format << ":\n"
            << marked.out;
    }
    std::filesystem::remove(link.path());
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

// Each error names the option it is about.
INSTANTIATE_TEST_SUITE_P(
    Misuses, Usage,
    ::testing::Values(
        Misuse{"no_program", {}, "nothing to check"},
        Misuse{
            "unknown_option", {"--fast", "x"}, "The following argument was not expected: --fast"},
        Misuse{"bad_format",
               {"--format=xml", "x"},
               "--format: xml not in "
               "{text,json,csv,junit,gradescope,prairielearn,github-classroom,tap,html}"},
        Misuse{"jobs_zero", {"--jobs=0", "x"}, "--jobs: Value 0 not in range 1 to 1024"},
        Misuse{"jobs_not_whole", {"--jobs=2.0", "x"}, "--jobs: takes a whole number, not '2.0'"},
        Misuse{"short_jobs_not_whole", {"-j2x", "x"}, "--jobs: takes a whole number, not '2x'"},
        Misuse{
            "memory_negative", {"--memory", "-1", "x"}, "--memory: takes a whole number, not '-1'"},
        Misuse{"timeout_not_a_number",
               {"--timeout=soon", "x"},
               "--timeout: takes seconds, not 'soon'"},
        Misuse{"timeout_too_short",
               {"--timeout", "0.01", "x"},
               "--timeout: Value 0.01 not in range 0.050000 to 3600.000000"},
        Misuse{"line_ends", {"--line-ends=cr", "x"}, "--line-ends: cr not in {lf,crlf}"},
        Misuse{"emulator_empty", {"--emulator=;;", "x"}, "--emulator: needs a program"},
        Misuse{"bad_skip",
               {"--skip=dialogue,speed", "x"},
               "--skip: there is no check called 'speed'"}),
    ::testing::PrintToStringParamName());

// Both spellings of a value, and the short -j, work alike.
TEST(Options, TakeTheirValueEitherWay)
{
    // A deadline that holds under an emulator too.
    const std::string seconds = std::to_string(5 * time_factor);
    for (const std::vector<std::string>& spelling :
         {std::vector<std::string>{"--timeout", seconds, "-j", "2", "--format", "csv"},
          std::vector<std::string>{"--timeout=" + seconds, "-j2", "--format=csv"},
          std::vector<std::string>{"--jobs=2", "--skip", "terminal,no-pause", "--format=csv"}}) {
        std::vector<std::string> given = spelling;
        given.push_back(program().string());
        const RunResult result = verify(given);
        EXPECT_EQ(result.exit.status, 0) << result.err;
        EXPECT_NE(result.out.find("\r\nsign-check,100,100,pass,\r\n"), std::string::npos)
            << result.out;
    }
}

#ifndef _WIN32
// The emulator's list splits as CMake's lists do: empty items are dropped.
// env is an emulator of sorts: it runs the program that follows.
TEST(Options, EmulatorListDropsEmptyItems)
{
#ifdef SIGN_CHECK_TEST_EMULATOR
    const std::string emulator = std::string(";/usr/bin/env;") + SIGN_CHECK_TEST_EMULATOR + ";;";
#else
    const std::string emulator = ";/usr/bin/env;;";
#endif
    const RunResult result = verify({"--format=csv", "--emulator=" + emulator, program().string()});
    EXPECT_EQ(result.exit.status, 0) << result.out << result.err;
    EXPECT_NE(result.out.find(",100,100,pass,\r\n"), std::string::npos) << result.out;
}

// A report that cannot be written, to a full disk or a closed standard
// output, is an error, said on standard error.
TEST(ExitStatus, TwoWhenTheReportCannotBeWritten)
{
    struct Output {
        Stdio out;
        std::string said;
    };
    const std::vector<Output> outputs = {
        {Stdio::file("/dev/full"), ""},
        {Stdio::closed(), ": it is closed"},
    };
    for (const auto& one : outputs) {
        if (one.said.empty() && !std::filesystem::exists("/dev/full")) {
            continue; // this system has no /dev/full
        }
        Limits limits = test_limits();
        limits.arguments = verifier_arguments({"--format=json", program().string()});
        limits.cpu_time = std::chrono::seconds{0};
        Child child(verifier(), Stdio::pipe(), one.out, limits);
        child.close_input();
        const Exit exit = child.finish(verify_timeout);
        EXPECT_TRUE(exit.exited);
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(child.err(),
                  "sign-check-verify: the report could not be written to standard output" +
                      one.said + "\n");
    }
}
#endif

TEST(Help, ShowsTheOptionsAndExitsWith0)
{
    const RunResult result = verify({"--help"});
    EXPECT_EQ(result.exit.status, 0);
    for (const char* option : {"--strict", "--format", "--jobs", "-j", "--timeout", "--line-ends",
                               "--emulator", "--memory", "--skip", "--version"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
}

TEST(Version, IsTheProjectsVersion)
{
    const RunResult result = verify({"--version"});
    EXPECT_EQ(result.exit.status, 0);
    EXPECT_EQ(result.out, "sign-check-verify " SIGN_CHECK_VERSION "\n");
}

#ifndef _WIN32
// Colour on a terminal, unless NO_COLOR is set; never through a pipe.
TEST(Colour, OnlyOnATerminalWithoutNoColor)
{
    const auto on_terminal = [](bool no_color) {
        Limits limits = verifier_limits();
        limits.arguments = verifier_arguments({program().string()});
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
