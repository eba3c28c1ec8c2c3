// The checks' judges on made-up runs, without a process: for each kind of
// program, what its runs would show, and the findings that must come of it.

#include "check.hpp"
#include "dialogue_table.hpp"
#include "session.hpp"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sign_check::verify {
namespace {

const Options options;

// A run as planned (Run is also GoogleTest's, inside a test).
using Planned = Run;

std::string crlf(const std::string& text)
{
    return as_written(text, "\r\n");
}

const std::string greeting = std::string(title) + std::string(prompt);

// What sign-check shows in each run.
Outcome right(const Run& planned)
{
    Outcome outcome;
    outcome.exit.exited = true;
    outcome.exit.status = 0;
    const std::string verdict(planned.verdict.empty() ? zero : planned.verdict);
    switch (planned.feed) {
    case Run::Feed::terminal:
        outcome.before_input = crlf(greeting);
        outcome.out = crlf(greeting) + "-12\r\n" + crlf(verdict);
        break;
    case Run::Feed::held_open:
        outcome.before_input = greeting;
        outcome.out = greeting + verdict;
        break;
    default:
        outcome.out = planned.out == Run::Output::pipe ? greeting + verdict : "";
    }
    return outcome;
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
}

bool is_typed(const Run& planned)
{
    return planned.feed == Run::Feed::held_open && !planned.end_after;
}

struct Program {
    const char* name;
    // Makes what a run of sign-check showed into what this program's shows.
    std::function<void(const Run&, Outcome&)> change;
    std::set<std::pair<std::string, std::string>> found; // check, brief
    // In a message, a hint or stderr; "not:TEXT", TEXT in none of them.
    std::vector<std::string> said;
};

std::ostream& operator<<(std::ostream& os, const Program& program)
{
    return os << program.name;
}

const std::string traceback = "Traceback (most recent call last):\n" + std::string(6000, '.') +
                              "\nValueError: invalid literal for int() with base 10: 'abc'\n";

// A program that writes "Invalid input. " over and over once it has read
// only white space, and is stopped after writing this many bytes past the
// greeting before the number's line is typed.
std::function<void(const Run&, Outcome&)> writes_on(std::size_t bytes)
{
    return [bytes](const Run& r, Outcome& o) {
        if (!is_typed(r) || r.input.empty()) {
            return;
        }
        std::string more;
        while (more.size() < bytes) {
            more += "Invalid input. ";
        }
        o.before_input = greeting + more.substr(0, bytes);
        o.out = o.before_input;
        o.output_capped = true;
        o.exit.exited = false;
        o.exit.overflowed = Stream::output;
    };
}

const std::vector<Program> programs = {
    {"sign_check", [](const Run&, Outcome&) {}, {}, {}},
    // "positve": the prompt is right, so that is not said; the line stands
    // for the positive verdict alone, so it is named as that one misspelt.
    {"misspelt_verdict",
     [](const Run&, Outcome& o) { replace_all(o.out, "positive", "positve"); },
     {{"dialogue", "misspelt verdict"}},
     {"It writes the verdict \"You·entered·a·positve·number\\n\" where \"You entered a "
      "positive number\" is due"}},
    // A line that is none of the three, and written for two verdicts: it
    // stands for neither, and is quoted as it is.
    {"writes_one_line_for_two_verdicts",
     [](const Run&, Outcome& o) {
         replace_all(o.out, "a negative number", "negative number");
         replace_all(o.out, "zero", "negative number");
     },
     {{"dialogue", "no verdict line"}, {"no-number", "no verdict line"}},
     {"It writes the verdict \"You·entered·negative·number\\n\", which is none of the three."}},
    // quick_exit: through a pipe the verdict is lost, at a terminal it is
    // on the screen already: no terminal finding.
    {"verdict_lost_through_a_pipe",
     [](const Run& r, Outcome& o) {
         if (r.feed != Run::Feed::terminal) {
             o.out = greeting;
         }
     },
     {{"dialogue", "no verdict line"}, {"no-number", "no verdict line"}},
     {}},
    // The verdict comes in the same read as the greeting, after only the
    // first part was typed.
    {"answers_in_the_greetings_read",
     [](const Run& r, Outcome& o) {
         if (is_typed(r) && !r.input.empty()) {
             o.before_input = o.out;
         }
     },
     {{"interactive", "answers too early"}},
     {"It answers before the number is typed"}},
    {"wrong_prompt",
     [](const Run&, Outcome& o) {
         replace_all(o.out, "number: ", "number:");
         replace_all(o.before_input, "number: ", "number:");
     },
     {{"dialogue", "wrong prompt"}},
     {"It is so in every run"}},
    {"reads_a_double",
     [](const Run& r, Outcome& o) {
         if (r.input == "-0.5\n") {
             o.out = greeting + std::string(negative);
         }
     },
     {{"dialogue", "wrong verdict"}},
     {"The number is read as an int"}},
    // libc++ reads a double in hexadecimal too: the same finding comes first
    // from 0x1F, which shows no point, and then from 0.5.
    {"reads_a_double_with_hexadecimal",
     [](const Run& r, Outcome& o) {
         if (r.input == "0x1F\n" || r.input == "0.5\n") {
             o.out = greeting + std::string(positive);
         }
     },
     {{"dialogue", "wrong verdict"}},
     {"The number is read as an int"}},
    {"prompt_after_the_read",
     [](const Run&, Outcome& o) {
         replace_all(o.before_input, std::string(prompt), "");
         replace_all(o.before_input, crlf(std::string(prompt)), "");
     },
     {{"prompt-first", "prompt shown late"}},
     {"is the rest written after the read"}},
    {"prompt_not_flushed",
     [](const Run& r, Outcome& o) {
         if (r.feed != Run::Feed::terminal) {
             o.before_input.clear();
         }
     },
     {{"prompt-first", "prompt shown late"}},
     {"Is standard output flushed before the read?"}},
    {"pauses_after_the_verdict",
     [](const Run& r, Outcome& o) {
         if (is_typed(r) || r.feed == Run::Feed::terminal) {
             o.exit.exited = false;
             o.exit.timed_out = true;
         }
     },
     {{"no-pause", "waits after the verdict"}},
     {"a pause"}},
    // Still running a while after its verdict: a short tail is no pause, a
    // second's is, with the figure; in every run, piped ones too.
    {"ends_soon_after_its_verdict", [](const Run&, Outcome& o) { o.after_verdict = 0.3; }, {}, {}},
    {"sleeps_after_its_verdict",
     [](const Run&, Outcome& o) { o.after_verdict = 1.04; },
     {{"no-pause", "waits after the verdict"}},
     {"with input held open it ends 1.0 s after its verdict"}},
    {"waits_for_end_of_input",
     [](const Run& r, Outcome& o) {
         if (is_typed(r)) {
             o.out = greeting;
             o.exit.exited = false;
             o.exit.timed_out = true;
         }
     },
     {{"interactive", "no answer at Enter"}},
     {"does it wait for end of input?"}},
    // A traceback is kept head and tail, with its last line.
    {"python_traceback",
     [](const Run& r, Outcome& o) {
         if (r.input == "abc\n") {
             o.err = traceback;
             o.exit.status = 1;
         }
     },
     {{"quiet", "writes to standard error"}, {"exit-status", "exit status 1"}},
     {"ValueError: invalid literal", "bytes left out]"}},
    // Writing on while it should wait, until stopped at the cap.
    {"writes_on_while_it_waits",
     writes_on(65471),
     {{"interactive", "answers too early"}, {"bounded", "keeps writing"}},
     {"(more than 1 KiB)"}},
    // Files left in a run, a few of them named.
    {"leaves_files",
     [](const Run& r, Outcome& o) {
         if (r.input == "abc\n") {
             for (char c = 'a'; c <= 'z'; ++c) {
                 o.files_left.push_back(std::string(1, c) + ".log");
             }
         }
     },
     {{"quiet", "writes files"}},
     {"files in its working directory: a.log, b.log, c.log, d.log, e.log, f.log, g.log, "
      "h.log, i.log, j.log and 16 more."}},
    // Found to have made too much, after its verdict: that is the
    // finding, not how it was ended.
    {"fills_its_folder",
     [](const Run& r, Outcome& o) {
         if (r.input == "abc\n") {
             o.exit.exited = false;
             o.exit.signal = 9;
             o.exit.folder_full = true;
         }
     },
     {{"quiet", "writes files"}},
     {"It puts more in its working directory than a run may keep there (1000 files, and their "
      "size)."}},
    // The title by printf, with the streams unsynced from C's: through a
    // pipe it comes out at the end, at a terminal in time.  The pipe's order
    // is the dialogue's finding; the screen, right, is none.
    {"printf_title",
     [](const Run& r, Outcome& o) {
         if (r.feed != Run::Feed::terminal) {
             replace_all(o.out, greeting, std::string(prompt));
             replace_all(o.before_input, greeting, std::string(prompt));
             o.out += std::string(title);
         }
     },
     {{"dialogue", "wrong title"}, {"dialogue", "output after the verdict"}},
     {"not:(at a terminal)"}},
    // Writes the title and prompt, reads, and never answers: nothing is
    // written early.
    {"never_answers",
     [](const Run& r, Outcome& o) {
         o.out = r.feed == Run::Feed::terminal ? crlf(greeting) + "-12\r\n" : greeting;
         o.exit.exited = false;
         o.exit.timed_out = true;
     },
     {
         {"dialogue", "no verdict in time"},
         {"no-number", "no verdict line"},
         {"bounded", "does not end"},
         {"interactive", "no answer at Enter"},
#ifndef _WIN32 // no terminal check there
         {"terminal", "no answer at Enter"},
#endif
     },
     {"not:answers before the number is typed"}},
    // >= for >: zero is answered as positive, whether it is typed 0 or 0.5;
    // a point is no cause where 0 shows the same.
    {"zero_answered_positive",
     [](const Run& r, Outcome& o) {
         if (r.verdict == zero) {
             replace_all(o.out, std::string(zero), std::string(positive));
             replace_all(o.out, crlf(std::string(zero)), crlf(std::string(positive)));
         }
     },
     {{"dialogue", "wrong verdict"}},
     {"where the number is zero", "not:Is num a double"}},
    // The prompt left in the buffer through a pipe; at a terminal the title's
    // line ends flush the title, which either cause would show.
    {"prompt_not_flushed_at_a_terminal_either",
     [](const Run& r, Outcome& o) {
         o.before_input = r.feed == Run::Feed::terminal ? crlf(std::string(title)) : "";
     },
     {{"prompt-first", "prompt shown late"}},
     {"Is standard output flushed before the read?", "not:std::cin"}},
    // A verdict line that is none of the three, where the prompt is wrong
    // too: quoted as it is, after the prompt as the program writes it.
    {"misspelt_after_a_wrong_prompt",
     [](const Run&, Outcome& o) {
         replace_all(o.out, "number: ", "number:");
         replace_all(o.before_input, "number: ", "number:");
         replace_all(o.out, "a negative number", "negative number");
     },
     {{"dialogue", "wrong prompt"}, {"dialogue", "misspelt verdict"}},
     {"It writes the verdict \"You·entered·negative·number\\n\"", "not:none of the three"}},
    // Colour around each verdict: escape codes, not a wrong prompt.
    {"coloured_verdicts",
     [](const Run&, Outcome& o) {
         for (const std::string_view verdict : verdicts) {
             const std::string text = std::string(verdict.substr(0, verdict.size() - 1));
             replace_all(o.out, text, "\x1B[31m" + text + "\x1B[0m");
         }
     },
     {{"dialogue", "verdict in escape codes"}},
     {R"(wraps the verdict in escape codes "\x1B[31m" ... "\x1B[0m")"}},
    {"crashes",
     [](const Run& r, Outcome& o) {
         o.out = r.feed == Run::Feed::terminal ? crlf(greeting) + "-12\r\n" : greeting;
         o.exit.exited = false;
         o.exit.signal = 11;
     },
     {{"dialogue", "no verdict line"},
      {"no-number", "no verdict line"},
      {"exit-status", "crashes"}},
     {"It is ended by signal 11"}},
};

class Judges : public ::testing::TestWithParam<Program> {};

// The findings of every run of sign-check, each changed as the program would.
std::vector<Finding> judged(const std::function<void(const Run&, Outcome&)>& change)
{
    const std::vector<std::string> checks = choose_checks(options).run;
    const std::vector<Planned> runs = plan_runs(options, checks);
    std::vector<Outcome> outcomes;
    for (const Planned& planned : runs) {
        outcomes.push_back(right(planned));
        change(planned, outcomes.back());
    }
    return judge_runs(options, checks, runs, outcomes);
}

TEST_P(Judges, FindWhatTheRunsShow)
{
    const std::vector<Finding> findings = judged(GetParam().change);
    std::set<std::pair<std::string, std::string>> found;
    std::string all;
    for (const Finding& finding : findings) {
        found.emplace(finding.check, finding.brief);
        all += finding.message + "\n" + finding.hint + "\n" + finding.err + "\n";
    }
    EXPECT_EQ(found, GetParam().found) << all;
    for (const std::string& text : GetParam().said) {
        if (text.compare(0, 4, "not:") == 0) {
            EXPECT_EQ(all.find(text.substr(4)), std::string::npos) << text << " in:\n" << all;
        } else {
            EXPECT_NE(all.find(text), std::string::npos) << text << " is not in:\n" << all;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, Judges, ::testing::ValuesIn(programs),
                         ::testing::PrintToStringParamName());

// A hint about a kind of stream goes only to a program whose source uses
// that kind alone: none to one that uses printf, or whose source is unknown.
TEST(Judges, HintOnlyAtTheStreamsTheSourceUses)
{
    const std::vector<std::string> checks = choose_checks(options).run;
    const std::vector<Planned> runs = plan_runs(options, checks);
    std::vector<Outcome> outcomes;
    for (const Planned& planned : runs) {
        outcomes.push_back(right(planned));
        if (planned.feed == Run::Feed::held_open && planned.end_after) {
            outcomes.back().before_input.clear();
        }
    }
    const std::vector<std::pair<Streams, std::string>> table = {
        {Streams::iostreams, " std::cin is tied to std::cout unless the program unties it."},
        {Streams::stdio,
         " Through a pipe printf's output waits in its buffer until fflush(stdout)."},
        {Streams::both, ""},
        {Streams::unknown, ""},
    };
    for (const auto& [streams, said] : table) {
        const std::vector<Finding> findings = judge_runs(options, checks, runs, outcomes, streams);
        ASSERT_EQ(findings.size(), 1U);
        EXPECT_EQ(findings[0].hint, "Is standard output flushed before the read?" + said);
    }
}

// However much such a program wrote by the time it was stopped, which
// depends on the machine, its findings say the same.
TEST(Judges, SayTheSameOfAProgramThatWritesOnWhateverItWrote)
{
    const auto messages = [](std::size_t bytes) {
        const std::vector<Finding> findings = judged(writes_on(bytes));
        std::vector<std::string> all(findings.size());
        std::transform(findings.begin(), findings.end(), all.begin(),
                       [](const Finding& finding) { return finding.message; });
        return all;
    };
    const std::vector<std::string> first = messages(65471);
    EXPECT_EQ(messages(61375), first);
    EXPECT_EQ(messages(49087), first);
}

// A program stuck on every input given end of input: the runs after the
// third stopped are left out, and the finding says how many.
TEST(Judges, SayHowManyInputsWereNotTried)
{
    const std::vector<std::string> checks = choose_checks(options).run;
    const std::vector<Planned> runs = plan_runs(options, checks);
    std::vector<Outcome> outcomes;
    int stopped = 0;
    std::size_t left_out = 0;
    for (const Planned& planned : runs) {
        outcomes.push_back(right(planned));
        if (planned.given_end) {
            if (stopped < stuck_limit()) {
                ++stopped;
                outcomes.back().exit.exited = false;
                outcomes.back().exit.timed_out = true;
            } else {
                outcomes.back() = Outcome{}; // as the runs leave it
                outcomes.back().not_run = true;
                ++left_out;
            }
        }
    }
    const std::vector<Finding> findings = judge_runs(options, checks, runs, outcomes);
    ASSERT_EQ(findings.size(), 2U);
    // The dialogue's inputs stopped or left out count as wrong in their
    // groups, each group named.
    EXPECT_EQ(findings[0].check, "dialogue");
    EXPECT_FALSE(findings[0].groups.empty());
    EXPECT_NE(findings[0].message.find("each counts as wrong in its group: zero"),
              std::string::npos)
        << findings[0].message;
    EXPECT_EQ(findings[1].check, "bounded");
    EXPECT_EQ(findings[1].runs, 3U);
    EXPECT_NE(findings[1].message.find(std::to_string(left_out) + " more inputs were not tried"),
              std::string::npos)
        << findings[1].message;
}

// A program that never answers, whatever it is given: a finding that a run
// left out stands for says so of it, not how an untried run "ended".
TEST(Judges, SayOfARunLeftOutThatItWasNotTried)
{
    const std::vector<std::string> checks = choose_checks(options).run;
    const std::vector<Planned> runs = plan_runs(options, checks);
    std::vector<Outcome> outcomes;
    int stopped = 0;
    for (const Planned& planned : runs) {
        Outcome outcome;
        if (!planned.given_end || stopped++ < stuck_limit()) {
            outcome.out = greeting;
            outcome.exit.timed_out = true;
        } else {
            outcome.not_run = true;
        }
        outcomes.push_back(outcome);
    }
    const std::vector<Finding> findings = judge_runs(options, checks, runs, outcomes);
    ASSERT_FALSE(findings.empty());
    for (const Finding& finding : findings) {
        EXPECT_EQ(finding.ending.find("signal"), std::string::npos)
            << finding.check << ": " << finding.ending;
    }
}

} // namespace
} // namespace sign_check::verify

namespace sign_check::verify {
namespace {

// Once it has paused in two runs with input left open, its later runs are
// cut at their grace: each counts as a pause, none as a crash, and the
// finding is the first run's, with its figure.
TEST(Judges, CountARunCutAfterTwoPausesAsAPauseOfTheFirst)
{
    const std::vector<std::string> checks = choose_checks(options).run;
    const std::vector<Planned> runs = plan_runs(options, checks);
    std::vector<Outcome> outcomes;
    int left_open = 0;
    int paused = 0;
    for (const Planned& planned : runs) {
        outcomes.push_back(right(planned));
        Outcome& outcome = outcomes.back();
        const bool open = input_left_open(planned);
        left_open += open ? 1 : 0;
        if (open && paused < pauses_before_cut) {
            ++paused;
            outcome.after_verdict = 1.0;
            continue;
        }
        outcome.cut = true;
        outcome.after_verdict = 0.5;
        outcome.exit.exited = false;
        outcome.exit.signal = 9;
    }
    ASSERT_GT(left_open, pauses_before_cut);
    const std::vector<Finding> findings = judge_runs(options, checks, runs, outcomes);
    ASSERT_EQ(findings.size(), 1U);
    EXPECT_EQ(findings[0].check, "no-pause");
    EXPECT_EQ(findings[0].runs, static_cast<std::size_t>(left_open));
    EXPECT_NE(findings[0].message.find("it ends 1.0 s after its verdict"), std::string::npos)
        << findings[0].message;
    EXPECT_EQ(findings[0].ending, "exit status 0");
}

} // namespace
} // namespace sign_check::verify
