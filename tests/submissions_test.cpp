// Sources in: which submissions the checker finds in the paths a teacher
// gives (a table over folders made for each case, no process), and the
// class fixture (tests/fixtures/class) compiled by the real compiler, with
// the programs it makes run.

#include "dialogue.hpp"
#include "run.hpp"
#include "submissions.hpp"
#include "temp_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace sign_check::verify {
namespace {

namespace fs = std::filesystem;

// What a file of a case holds.
constexpr const char* whole_program = "int main() { return 0; }\n";
// Has no main, so it can only be built together with another source; the cases put it beside a
// whole program and expect one submission that lists both.
constexpr const char* part_of_one = "int twice(int n) { return 2 * n; }\n";
// The word main stands only in a comment here, so a plain search of the text would take this for a
// program of its own.
constexpr const char* in_a_comment = "// main() is in the other file\nint f() { return 1; }\n";
// The literal is in two pieces because a hex escape takes every hex digit that follows it: in
// "\x7fELF" the E would become part of the escape. The cases only look for such a file and do not
// run it.
constexpr const char* elf = "\x7f"
                            "ELF\x02\x01\x01";
// Its first line names an interpreter, and the case with gina.sh expects such a file to count as a
// program, not as a source.
constexpr const char* script = "#!/bin/sh\necho hello\n";

// One entry that make_files() creates before the search. The contents are a C string, so they end
// at their first zero byte.
struct File {
    const char* path; // under the case's folder; ending in '/': an empty folder
    // Not used when the path ends in '/'.
    const char* contents;
};

// A submission as the test describes it: its name (and the name it shares
// with another, in brackets), then "sources: a, b",
// "program: x" or "nothing: <part of the reason>"; paths relative to the
// case's folder.
struct Discovery {
    // Also the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    // An empty list has a second meaning: the test then expects the first submission to be marked
    // not_found.
    std::vector<File> files;
    // Joined to the case's folder in this order, and with a trailing '/' kept, as in "class/ada/".
    std::vector<const char*> given;
    // Compared by position, so the order of the learners counts. An entry that holds " nothing: "
    // needs to match only the start of what is seen.
    std::vector<std::string> expected;
};

// GoogleTest prints a case with this when it fails; without it the message would show the struct's
// raw bytes.
std::ostream& operator<<(std::ostream& os, const Discovery& discovery)
{
    return os << discovery.name;
}

// clang-format off
const std::vector<Discovery> discoveries = {
    {"class_of_folders_and_a_loose_file",
     {{"class/ada/main.cpp", whole_program},
      {"class/bob/b.cpp", part_of_one}, {"class/bob/a.cpp", whole_program},
      {"class/carol/readme.txt", "hello"},
      {"class/dave/prog", elf},
      {"class/erin/one", elf}, {"class/erin/two", elf},
      {"class/frank.cpp", whole_program},
      {"class/notes.txt", "not a learner"},
      {"class/.git/main.cpp", whole_program},
      {"class/__MACOSX/ada/main.cpp", whole_program},
      {"class/gina/", ""}},
     {"class"},
     {"ada sources: class/ada/main.cpp",
      "bob sources: class/bob/a.cpp, class/bob/b.cpp",
      "carol nothing: no C or C++ source and no program",
      "dave program: class/dave/prog",
      "erin nothing: no source, and more than one program: one, two; which is it?",
      "frank sources: class/frank.cpp",
      "gina nothing: no C or C++ source and no program"}},
    {"learner_folder_given_alone",
     {{"class/ada/main.cpp", whole_program}, {"class/ada/lib/util.cpp", part_of_one},
      {"class/ada/lib/util.hpp", "int twice(int n);\n"}, {"class/ada/.hidden/x.cpp", whole_program},
      {"class/bob/main.cpp", whole_program}},
     {"class/ada/"},
     {"ada sources: class/ada/lib/util.cpp, class/ada/main.cpp"}},
    {"learner_sources_anywhere_in_the_folder",
     {{"class/ada/project/src/main.cpp", whole_program}, {"class/bob/main.cpp", whole_program}},
     {"class"},
     {"ada sources: class/ada/project/src/main.cpp", "bob sources: class/bob/main.cpp"}},
    {"flat_class_of_files",
     {{"class/ada.cpp", whole_program}, {"class/bob.c", whole_program}, {"class/carol", elf}},
     {"class"},
     {"ada sources: class/ada.cpp", "bob sources: class/bob.c", "carol program: class/carol"}},
    {"main_in_a_comment_does_not_stand_alone",
     {{"ada/main.cpp", whole_program}, {"ada/other.cpp", in_a_comment}},
     {"ada"},
     {"ada sources: ada/main.cpp, ada/other.cpp"}},
    {"sources_win_over_a_program_beside_them",
     {{"ada/main.cpp", whole_program}, {"ada/a.out", elf}, {"ada/cmake-build-debug/ada", elf}},
     {"ada"},
     {"ada sources: ada/main.cpp"}},
    {"class_of_programs",
     {{"class/ada/sign-check", elf}, {"class/bob/bin/sign-check", elf}},
     {"class"},
     {"ada program: class/ada/sign-check", "bob program: class/bob/bin/sign-check"}},
    {"empty_folder_given",
     {{"ada/", ""}},
     {"ada"},
     {"ada nothing: no C or C++ source and no program"}},
    {"files_given_each_by_its_stem",
     {{"ada.cpp", whole_program}, {"bob.cc", whole_program}, {"carol.cxx", whole_program},
      {"dave.C", whole_program}, {"erin.c", whole_program}, {"frank", elf}, {"gina.sh", script},
      {"hal.txt", "text"}, {"ivy.exe", "MZ\x90"}},
     {"ada.cpp", "bob.cc", "carol.cxx", "dave.C", "erin.c", "frank", "gina.sh", "hal.txt", "ivy.exe"},
     {"ada sources: ada.cpp", "bob sources: bob.cc", "carol sources: carol.cxx",
      "dave sources: dave.C", "erin sources: erin.c", "frank program: frank",
      "gina program: gina.sh", "hal nothing: not a C or C++ source", "ivy program: ivy.exe"}},
    {"command_line_order_kept",
     {{"zed.cpp", whole_program}, {"amy.cpp", whole_program}},
     {"zed.cpp", "amy.cpp"},
     {"zed sources: zed.cpp", "amy sources: amy.cpp"}},
    {"one_name_twice_told_apart_in_the_order_given",
     {{"a/main.cpp", whole_program}, {"b/main.cpp", whole_program}},
     {"b/main.cpp", "a/main.cpp"},
     {"main [main] sources: b/main.cpp", "main (2) [main] sources: a/main.cpp"}},
    {"a_folder_and_a_file_of_one_name_in_a_class",
     {{"class/dup/main.cpp", whole_program}, {"class/dup.cpp", whole_program},
      {"class/ada.cpp", whole_program}},
     {"class"},
     {"ada sources: class/ada.cpp", "dup [dup] sources: class/dup/main.cpp",
      "dup (2) [dup] sources: class/dup.cpp"}},
    {"one_name_in_two_classes",
     {{"one/ada/main.cpp", whole_program}, {"one/bob/main.cpp", whole_program},
      {"two/ada/main.cpp", whole_program}, {"two/cy/main.cpp", whole_program}},
     {"one", "two"},
     {"ada [ada] sources: one/ada/main.cpp", "bob sources: one/bob/main.cpp",
      "ada (2) [ada] sources: two/ada/main.cpp", "cy sources: two/cy/main.cpp"}},
    // A number another learner's name has is passed over, and the names
    // made are as unique as the rest.
    {"a_number_taken_is_passed_over",
     {{"one/ada/main.cpp", whole_program}, {"one/ada (2)/main.cpp", whole_program},
      {"two/ada/main.cpp", whole_program}, {"three/ada/main.cpp", whole_program}},
     {"one", "two", "three"},
     {"ada [ada] sources: one/ada/main.cpp", "ada (2) sources: one/ada (2)/main.cpp",
      "ada (3) [ada] sources: two/ada/main.cpp", "ada (4) [ada] sources: three/ada/main.cpp"}},
    {"a_path_that_is_not_there",
     {},
     {"missing.cpp"},
     {"missing nothing: no such file or folder"}},
};
// clang-format on

class Discover : public ::testing::TestWithParam<Discovery> {};

// The result has '/' between its parts on Windows too, so one table of expected texts serves each
// platform.
std::string relative_to_root(const fs::path& path, const fs::path& root)
{
    // Both paths are made absolute first, because a lexical comparison of a relative path with an
    // absolute one gives nothing useful. Under the root /tmp/r, /tmp/r/class/ada/main.cpp becomes
    // class/ada/main.cpp.
    return fs::absolute(path).lexically_relative(fs::absolute(root)).generic_string();
}

std::string describe(const Submission& submission, const fs::path& root)
{
    std::string text = submission.name + " ";
    if (!submission.shared_name.empty()) {
        text += "[" + submission.shared_name + "] ";
    }
    if (!submission.sources.empty()) {
        text += "sources: ";
        for (const fs::path& source : submission.sources) {
            text += relative_to_root(source, root) +
                    (&source == &submission.sources.back() ? "" : ", ");
        }
    } else if (!submission.program.empty()) {
        text += "program: " + relative_to_root(submission.program, root);
    } else {
        text += "nothing: " + submission.nothing_to_check;
    }
    return text;
}

void make_files(const fs::path& root, const std::vector<File>& files)
{
    for (const File& file : files) {
        const fs::path path = root / file.path;
        // A path that ends in '/', such as "class/gina/", has an empty filename; it becomes a
        // folder and nothing is written.
        if (path.filename().empty()) {
            fs::create_directories(path);
            continue;
        }
        // Folders that exist already are no error here, so several files of a case can share one.
        fs::create_directories(path.parent_path());
        // Binary mode keeps the bytes and line ends as the table has them. The unnamed stream is
        // closed at the end of the statement, so the file is complete before the search begins.
        std::ofstream(path, std::ios::binary) << file.contents;
    }
}

// The submissions as the cases describe them.
std::vector<std::string> described(const std::vector<Submission>& found, const fs::path& root)
{
    std::vector<std::string> all;
    std::transform(found.begin(), found.end(), std::back_inserter(all),
                   [&root](const Submission& submission) { return describe(submission, root); });
    return all;
}

// Makes the case's files, lets collect() search the given paths, and compares its findings as
// text, one line for each submission.
TEST_P(Discover, FindsEachLearner)
{
    const Discovery& discovery = GetParam();
    const ScratchDirectory root;
    make_files(root.path(), discovery.files);
    std::vector<fs::path> given;
    std::transform(discovery.given.begin(), discovery.given.end(), std::back_inserter(given),
                   [&root](const char* path) { return root.path() / path; });
    const std::vector<Submission> found = collect(given);
    const std::vector<std::string> seen = described(found, root.path());
    // This has to stop the test, because the loop below uses the same index for both lists.
    ASSERT_EQ(seen.size(), discovery.expected.size()) << ::testing::PrintToString(seen);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // A reason is matched by its start, the rest whole.
        const std::string& expected = discovery.expected[i];
        const bool reason = expected.find(" nothing: ") != std::string::npos;
        // A text shorter than the expected one is taken whole by substr() and then differs, so a
        // reason cut short still fails.
        EXPECT_EQ(reason ? seen[i].substr(0, expected.size()) : seen[i], expected);
    }
    // front() needs at least one submission. The size check above sees to that as long as each
    // case in the table expects at least one line.
    EXPECT_EQ(found.front().not_found, discovery.files.empty());
}

// The function gives each case its own name in the test list, where GoogleTest would otherwise use
// a number.
INSTANTIATE_TEST_SUITE_P(Submissions, Discover, ::testing::ValuesIn(discoveries),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(CompileCommand, SplitsOnBlanksWithQuotes)
{
    // Quotes join blanks into a word and are themselves dropped, even in the middle of one:
    // -DNAME="a b" gives -DNAME=a b. Runs of blanks and tabs make no empty words, and the
    // placeholders come through unchanged.
    const std::vector<std::pair<const char*, std::vector<std::string>>> table = {
        {"c++ -O2", {"c++", "-O2"}},
        {"  g++\t-std=c++20  -Wall ", {"g++", "-std=c++20", "-Wall"}},
        {"'/opt/my compiler/bin/g++' -DNAME=\"a b\" {sources} -o {output}",
         {"/opt/my compiler/bin/g++", "-DNAME=a b", "{sources}", "-o", "{output}"}},
        {"cc -DEMPTY=''", {"cc", "-DEMPTY="}},
    };
    for (const auto& [command, words] : table) {
        EXPECT_EQ(split_command(command), words) << command;
    }
}

// A command of blanks alone has no first word. compiler_here() takes front() of the result without
// a check, so it relies on an exception here and not on an empty list.
TEST(CompileCommand, RefusesAnUnclosedQuoteAndNothing)
{
    EXPECT_THROW(split_command("c++ 'unclosed"), std::invalid_argument);
    EXPECT_THROW(split_command("   "), std::invalid_argument);
}

TEST(CompileErrors, FirstLinesFromTheFirstError)
{
    // The first line only says where the error is and does not hold the word, so the expected text
    // starts at the second.
    const std::string gcc = "ken/sign.cpp: In function 'int main()':\n"
                            "ken/sign.cpp:9:17: error: 'number' was not declared in this scope\n"
                            "    9 |     std::cin >> number;\n"
                            "      |                 ^~~~~~\n";
    // The useful line is the undefined reference, which comes before the only line with the word
    // "error"; the expected text therefore starts there and not at the last line.
    const std::string ld = "/usr/bin/ld: /tmp/cc.o: in function `main':\n"
                           "main.cpp:(.text+0x1): undefined reference to `verdict(int)'\n"
                           "collect2: error: ld returned 1 exit status\n";
    // Thirty lines without any error: the result is then expected to be the first lines of the
    // output, as many as are allowed.
    std::string long_output;
    for (int i = 0; i < 30; ++i) {
        long_output += "a.cpp:" + std::to_string(i) + ": note: line " + std::to_string(i) + "\n";
    }
    // Each row holds the output, the most lines to keep and the expected text. The later rows show
    // that "Error" with a capital counts too, that a missing last newline is added, and that empty
    // output stays empty.
    const std::vector<std::tuple<std::string, std::size_t, std::string>> table = {
        {gcc, 10, gcc.substr(gcc.find('\n') + 1)},
        {gcc, 2,
         "ken/sign.cpp:9:17: error: 'number' was not declared in this scope\n"
         "    9 |     std::cin >> number;\n"},
        {ld, 10, ld.substr(ld.find('\n') + 1)},
        {"x.c:1: Fatal Error C1083: cannot open include file\n", 10,
         "x.c:1: Fatal Error C1083: cannot open include file\n"},
        {long_output, 3, "a.cpp:0: note: line 0\na.cpp:1: note: line 1\na.cpp:2: note: line 2\n"},
        {"no newline at the end: error", 10, "no newline at the end: error\n"},
        {"", 10, ""},
    };
    for (const auto& [output, most, expected] : table) {
        EXPECT_EQ(first_error_lines(output, most), expected) << output;
    }
}

// The threads the compiles (and the checks, and the runs) share their work
// out on: where the system will make only some, or none, those there are,
// this one at the least, do all of it, each piece once.
TEST(Threads, WhereNoneCanBeMadeThoseThereAreDoItAll)
{
    for (const std::size_t made : {0U, 1U, 3U}) {
        std::atomic<std::size_t> next{0};
        std::array<std::atomic<int>, 64> done{};
        std::mutex mutex;
        std::set<std::thread::id> workers;
        const auto work = [&] {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                workers.insert(std::this_thread::get_id());
            }
            for (std::size_t i = next++; i < done.size(); i = next++) {
                ++done.at(i);
            }
        };
        std::size_t started = 0;
        const auto start = [&started, made](const std::function<void()>& run) {
            if (started == made) {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            }
            ++started;
            return std::thread(run);
        };
        on_threads(8, work, start);
        EXPECT_TRUE(std::all_of(done.begin(), done.end(), [](const auto& n) { return n == 1; }))
            << made;
        EXPECT_EQ(workers.size(), made + 1);
        EXPECT_EQ(workers.count(std::this_thread::get_id()), 1U);
    }
}

// The class fixture, compiled for real.
fs::path class_fixture()
{
    return SIGN_CHECK_CLASS_DIR;
}

// What each learner's sources read and write with, from the words of their
// code: the hints about one kind of stream go to those that use it alone.
TEST(Streams, FromTheWordsOfTheSources)
{
    const fs::path folder = class_fixture();
    EXPECT_EQ(streams_of({folder / "ada" / "sign_check.cpp"}), Streams::iostreams);
    EXPECT_EQ(streams_of({folder / "dennis.c"}), Streams::stdio);
    EXPECT_EQ(streams_of({folder / "ada" / "sign_check.cpp", folder / "dennis.c"}), Streams::both);
    EXPECT_EQ(streams_of({folder / "linus" / "verdict.hpp"}), Streams::unknown);
}

// What one learner's folder must give. The rows are matched to the submissions by index, so they
// have to stand in the order in which collect() returns them.
struct Expected {
    const char* name;
    Compiled::Status status;
    // Checked both ways: where this is false, any warning at all fails the test.
    bool warnings;
    std::vector<std::string> errors; // pieces that the first error lines hold, in order
    // Null means that no program is run. The text is what the program really says, right or wrong:
    // grace's compiles, and answers 0 with the negative verdict.
    const char* answer_to_zero;      // the verdict its program gives 0, if it runs
};

// clang-format off
const std::vector<Expected> class_expected = {
    {"ada", Compiled::Status::compiled, false, {}, "You entered zero\n"},
    {"barbara", Compiled::Status::compiled, true, {}, "You entered zero\n"},
    {"dennis", Compiled::Status::compiled, false, {}, "You entered zero\n"},
    {"grace", Compiled::Status::compiled, false, {}, "You entered a negative number\n"},
    {"ken", Compiled::Status::does_not_compile, false, {"sign.cpp:9:", "error", "number"}, nullptr},
    {"linus", Compiled::Status::compiled, false, {}, "You entered zero\n"},
    {"margaret", Compiled::Status::nothing_to_compile, false, {}, nullptr},
};
// clang-format on

// Whether text holds the pieces, one after another.
bool in_order(const std::string& text, const std::vector<std::string>& pieces)
{
    // The search goes on behind each match, so pieces cannot overlap or come in another order. In
    // "sign.cpp:9:17: error: 'number'" the piece "sign.cpp:9:" ends at 11, "error" is found at 15
    // and "number" at 23. An empty list is true for any text.
    std::size_t at = 0;
    for (const std::string& piece : pieces) {
        at = text.find(piece, at);
        if (at == std::string::npos) {
            return false;
        }
        at += piece.size();
    }
    return true;
}

// Every path under folder, with each file's size, sorted.
std::vector<std::string> listing(const fs::path& folder)
{
    std::vector<std::string> all;
    std::transform(fs::recursive_directory_iterator(folder), fs::recursive_directory_iterator(),
                   std::back_inserter(all), [](const fs::directory_entry& entry) {
                       // Only a regular file has a size to ask for; a folder is listed by its path
                       // alone.
                       return entry.path().generic_string() +
                              (entry.is_regular_file() ? " " + std::to_string(entry.file_size())
                                                       : "");
                   });
    // The order in which a folder is walked is unspecified, so two listings can be compared only
    // once they are sorted.
    std::sort(all.begin(), all.end());
    return all;
}

// Whether the C++ compiler is on the PATH: looked up, not tried, so that a
// compiler that is there and fails (in a sandbox that will not let it run)
// fails the tests instead of skipping them.
bool compiler_here()
{
    // Only the command's first word is the compiler; the options after it play no part in the
    // lookup.
    return find_compiler(split_command(default_compile_options().cxx).front()).has_value();
}

// The compilers contained as the runs are, but for the suite under an
// emulator, where no sandbox can be made (see test_limits()).
CompileOptions test_compile_options()
{
    CompileOptions options = default_compile_options();
    // Taken from the limits of the runs, so that compilers and programs are confined, or not,
    // together.
    options.unconfined = test_limits().confinement == Confinement::unconfined;
    return options;
}

// A skip in SetUp() keeps the test's body from running, so the tests below need no check of their
// own for a compiler.
class ClassFixture : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!compiler_here()) {
            GTEST_SKIP() << "no C++ compiler to run here ($CXX, or c++ on the PATH)";
        }
    }
};

// A program made by the compiler on the PATH, for this machine: not run
// through the emulator of a cross build.
RunResult run_compiled(const fs::path& program, std::string_view input)
{
    Limits limits = test_limits();
    // Changes this copy only; other runs keep their emulator.
    limits.emulator.clear();
    return sign_check::run(program, input, limits);
}

// What a compile made is the learner's program, in our scratch folder, and
// it runs.
void expect_runs(const fs::path& program, const fs::path& scratch, const char* answer_to_zero)
{
    ASSERT_TRUE(fs::is_regular_file(program));
    EXPECT_EQ(program.parent_path().parent_path().parent_path(), scratch);
    const RunResult ran = run_compiled(program, "0\n");
    EXPECT_EQ(ran.out, greeting() + as_written(answer_to_zero));
    EXPECT_EQ(ran.exit.status, 0);
}

void expect_compiled(const Expected& expected, const Compiled& result, const fs::path& scratch)
{
    // Adds the learner's name to each failure below, those inside expect_runs() included.
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(result.status, expected.status) << result.errors;
    EXPECT_EQ(!result.warnings.empty(), expected.warnings) << result.warnings;
    EXPECT_TRUE(in_order(result.errors, expected.errors)) << result.errors;
    if (expected.answer_to_zero != nullptr) {
        expect_runs(result.program, scratch, expected.answer_to_zero);
    }
}

TEST_F(ClassFixture, CompilesEachLearnerAndWritesNothingBesideTheSources)
{
    // Listed before collect() as well as before the compile, so a file left behind by either would
    // show.
    const std::vector<std::string> before = listing(class_fixture());
    const std::vector<Submission> submissions = collect({class_fixture()});
    CompileOptions options = test_compile_options();
    options.jobs = 4;
    // Has to outlive the loop below, which runs the programs that were made in it.
    const ScratchDirectory scratch;
    const std::vector<Compiled> compiled = compile(submissions, options, scratch.path());
    // Stands before the size check, which can end the test, so a change in the fixture is reported
    // in any case.
    EXPECT_EQ(listing(class_fixture()), before);

    ASSERT_EQ(submissions.size(), class_expected.size());
    // One index serves three lists, so compile() must return its results in the order of the
    // submissions even with several jobs.
    for (std::size_t i = 0; i < submissions.size(); ++i) {
        EXPECT_EQ(submissions[i].name, class_expected[i].name);
        expect_compiled(class_expected[i], compiled[i], scratch.path());
    }
    // Index 1 is barbara, the one learner expected to have warnings; a row put in above hers would
    // move it.
    EXPECT_TRUE(in_order(compiled[1].warnings, {"main.cpp:7:", "attempts"}))
        << compiled[1].warnings;
}

TEST_F(ClassFixture, ATemplateWithPlaceholders)
{
    const Submission linus = collect({class_fixture() / "linus"}).front();
    CompileOptions options = test_compile_options();
    options.cxx =
        split_command(options.cxx).front() + " -std=c++17 -o {output} -DUNUSED=1 {sources}";
    const ScratchDirectory scratch;
    const Compiled compiled = compile({linus}, options, scratch.path()).front();
    ASSERT_EQ(compiled.status, Compiled::Status::compiled) << compiled.errors;
    EXPECT_EQ(run_compiled(compiled.program, "-3\n").out, greeting() + as_written(negative));
}

// A compiler that is missing, hangs, is killed or makes nothing must give not_compiled, and not
// the does_not_compile that ken's faulty source gets.
TEST_F(ClassFixture, WhatIsNotTheLearnersFault)
{
    Submission ada;
    ada.sources = {class_fixture() / "ada" / "sign_check.cpp"};
    struct Case {
        const char* command;
        std::chrono::milliseconds timeout;
        // A piece of the message; the rest of it may vary.
        const char* said;
    };
    // A bare name is looked up on the PATH and a path is not, so their messages differ. In the
    // other rows the shell plays the compiler: it sleeps past its 0.3 s, kills itself ($$ is its
    // own process number), or exits with 0 and no program, which must not count as success.
    const std::vector<Case> ours = {
        {"no-such-compiler-here -O2", std::chrono::seconds{10},
         "the compiler 'no-such-compiler-here' is not found on the PATH"},
        {"/no/such/folder/c++", std::chrono::seconds{10},
         "the compiler '/no/such/folder/c++' is not found"},
#ifndef _WIN32
        {"/bin/sh -c 'sleep 10'", std::chrono::milliseconds{300},
         "the compiler did not finish within 0.3 s"},
        {"/bin/sh -c 'kill -9 $$'", std::chrono::seconds{10}, "the compiler was ended by signal 9"},
        {"/bin/sh -c 'exit 0'", std::chrono::seconds{10}, "made no program"},
#endif
    };
    for (const Case& c : ours) {
        CompileOptions options = test_compile_options();
        options.cxx = c.command;
        options.timeout = c.timeout;
        const ScratchDirectory scratch;
        const auto started = Clock::now();
        const Compiled compiled = compile({ada}, options, scratch.path()).front();
        EXPECT_EQ(compiled.status, Compiled::Status::not_compiled) << c.command;
        EXPECT_NE(compiled.errors.find(c.said), std::string::npos) << compiled.errors;
        // Five seconds lie between the 0.3 s timeout and the 10 s sleep, so the test passes only
        // if the sleeping compiler is stopped and not waited for.
        EXPECT_LT(Clock::now() - started, std::chrono::seconds{5}) << c.command;
    }
}

// A class's work side by side, without processes: what each call saw and
// did, under a lock of its own.
class Ledger {
  public:
    void begin(bool compiling, std::size_t i)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!compiling) {
            checked_.push_back(i);
            ever_checked_before_made_ = ever_checked_before_made_ || made_.count(i) == 0;
        }
        unsigned& now = compiling ? compiling_ : checking_;
        unsigned& most = compiling ? most_compiling_ : most_checking_;
        most = std::max(most, ++now);
        began_.notify_all();
    }
    void end(bool compiling, std::size_t i, bool made)
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --(compiling ? compiling_ : checking_);
        if (made) {
            made_.insert(i);
        }
    }
    void given(std::size_t i) { made_.insert(i); }
    // Waits until check(i) has begun, for a while at most; whether it has.
    bool await_check(std::size_t i)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return began_.wait_for(lock, std::chrono::seconds{10}, [this, i] {
            return std::find(checked_.begin(), checked_.end(), i) != checked_.end();
        });
    }
    [[nodiscard]] std::vector<std::size_t> checked() const { return checked_; }
    [[nodiscard]] bool ever_checked_before_made() const { return ever_checked_before_made_; }
    [[nodiscard]] unsigned most_compiling() const { return most_compiling_; }
    [[nodiscard]] unsigned most_checking() const { return most_checking_; }

  private:
    std::mutex mutex_;
    std::condition_variable began_;
    std::set<std::size_t> made_; // given as programs, or compiled
    std::vector<std::size_t> checked_;
    bool ever_checked_before_made_ = false;
    unsigned compiling_ = 0;
    unsigned checking_ = 0;
    unsigned most_compiling_ = 0;
    unsigned most_checking_ = 0;
};

// Each program checked once, and only once it is there: given, or compiled
// (those that do not compile never), within the bounds on compiles and
// checks at once.
TEST(CompileAndCheck, EachProgramOnceItIsThereWithinTheBounds)
{
    struct Case {
        const char* name;
        std::vector<std::size_t> to_compile;
        std::deque<std::size_t> ready;
        std::set<std::size_t> do_not_compile;
        unsigned compilers;
        unsigned checkers;
    };
    const std::vector<Case> table = {
        {"sources only", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}, 2, 3},
        {"programs only", {}, {0, 1, 2, 3}, {}, 2, 3},
        {"both, some not compiling", {1, 3, 4, 6, 7, 8}, {0, 2, 5}, {3, 6}, 2, 3},
        {"none compiling", {0, 1, 2}, {}, {0, 1, 2}, 4, 5},
        {"one at a time", {0, 1, 2}, {3}, {1}, 1, 1},
        {"nothing to do", {}, {}, {}, 4, 5},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        Ledger ledger;
        for (const std::size_t i : c.ready) {
            ledger.given(i);
        }
        const auto a_moment = [] { std::this_thread::sleep_for(std::chrono::milliseconds{2}); };
        compile_and_check(
            c.to_compile, c.ready, c.compilers, c.checkers,
            [&](std::size_t i) {
                ledger.begin(true, i);
                a_moment();
                const bool made = c.do_not_compile.count(i) == 0;
                ledger.end(true, i, made);
                return made;
            },
            [&](std::size_t i) {
                ledger.begin(false, i);
                a_moment();
                ledger.end(false, i, false);
            });
        std::vector<std::size_t> expected(c.ready.begin(), c.ready.end());
        std::copy_if(c.to_compile.begin(), c.to_compile.end(), std::back_inserter(expected),
                     [&c](std::size_t i) { return c.do_not_compile.count(i) == 0; });
        std::sort(expected.begin(), expected.end());
        std::vector<std::size_t> checked = ledger.checked();
        std::sort(checked.begin(), checked.end());
        EXPECT_EQ(checked, expected);
        EXPECT_FALSE(ledger.ever_checked_before_made());
        EXPECT_LE(ledger.most_compiling(), c.compilers);
        EXPECT_LE(ledger.most_checking(), c.checkers);
    }
}

// The first programs are checked while the rest compile: a compile that
// waits for the check of a program given, and of one compiled before it,
// to begin, ends.  (Compiling everything first, it would wait in vain.)
TEST(CompileAndCheck, ChecksWhileTheRestCompile)
{
    for (const unsigned at_once : {1U, 2U}) {
        SCOPED_TRACE(at_once);
        Ledger ledger;
        bool both_began = false;
        compile_and_check(
            {0, 1}, {2}, at_once, at_once,
            [&](std::size_t i) {
                if (i == 1) {
                    both_began = ledger.await_check(0) && ledger.await_check(2);
                }
                return true;
            },
            [&](std::size_t i) {
                ledger.begin(false, i);
                ledger.end(false, i, false);
            });
        EXPECT_TRUE(both_began);
        EXPECT_EQ(ledger.checked().size(), 3U);
    }
}

// What a call throws is thrown again, once the others have returned, and
// nothing more is started after it.
TEST(CompileAndCheck, AFailureStartsNothingMore)
{
    std::atomic<int> compiles{0};
    std::atomic<int> checks{0};
    const auto work = [&] {
        compile_and_check(
            {0, 1, 2, 3, 4, 5, 6, 7}, {}, 1, 1,
            [&compiles](std::size_t i) {
                ++compiles;
                if (i == 3) {
                    throw std::runtime_error("no compiler left");
                }
                return true;
            },
            [&checks](std::size_t) { ++checks; });
    };
    EXPECT_THROW(work(), std::runtime_error);
    EXPECT_EQ(compiles, 4);
    EXPECT_LE(checks, 3);
}

} // namespace
} // namespace sign_check::verify
