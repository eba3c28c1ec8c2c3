// A check: one thing that a program must do, in one file under checks/.
// Its name and description, the runs it needs (as data, see run.hpp), and
// its judge of what those runs, and any others, showed.  The registry
// (checks/registry.cpp) lists every check once, in the order reported.
//
// Adding a check is one file, checks/<name>.cpp, that defines a Check, and
// one entry in the registry.  Judging helpers that several checks share are
// here too (judging.cpp).
#pragma once

#include "dialogue_table.hpp"
#include "model.hpp"
#include "run.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sign_check::verify {

// The names of the checks that others refer to: a run of one may show a
// fault that is another's.
namespace name {
inline constexpr const char* dialogue = "dialogue";
inline constexpr const char* no_number = "no-number";
inline constexpr const char* exit_status = "exit-status";
inline constexpr const char* bounded = "bounded";
inline constexpr const char* quiet = "quiet";
inline constexpr const char* no_pause = "no-pause";
inline constexpr const char* prompt_first = "prompt-first";
inline constexpr const char* interactive = "interactive";
inline constexpr const char* terminal = "terminal";
} // namespace name

// Whether the check of this name is run: for runs that serve more than one.
using Wanted = std::function<bool(const char*)>;

// The texts as this program must write them.
struct Texts {
    std::string title;
    std::string greeting;
    std::string line_end;

    explicit Texts(const std::string& end);
    [[nodiscard]] std::string verdict(std::string_view v) const;
};

// What a judge sees: every run made of the program, what each showed, and
// the texts it must write.
class Runs {
  public:
    Runs(const Options& options, const std::vector<Run>& runs, const std::vector<Outcome>& outcomes,
         Streams streams = Streams::unknown);

    // The runs that a check planned and that were made, in order.
    [[nodiscard]] std::vector<std::size_t> of(const char* check) const
    {
        return planned_by(check, true);
    }
    // The runs that a check planned and that were left out once the
    // program was found stuck.
    [[nodiscard]] std::vector<std::size_t> left_out(const char* check) const
    {
        return planned_by(check, false);
    }
    // Every run that was made.
    [[nodiscard]] std::vector<std::size_t> all() const;
    // Whether any run that was made wrote one of the three verdicts, or a
    // line that stands in for one.
    [[nodiscard]] bool answered() const;
    // The lines that the program writes in place of a verdict, by the
    // verdict: none of the three, written after the greeting in every
    // dialogue run that is due that verdict and in no other.  Its decision
    // is then right, and only its wording is wrong.
    [[nodiscard]] const std::map<std::string_view, std::string>& stand_ins() const
    {
        return stand_ins_;
    }
    [[nodiscard]] const Run& run(std::size_t i) const { return runs_[i]; }
    [[nodiscard]] const Outcome& outcome(std::size_t i) const { return outcomes_[i]; }
    [[nodiscard]] const Options& options() const { return options_; }
    [[nodiscard]] const Texts& texts() const { return texts_; }
    // What the program's source reads and writes with, where it has one.
    [[nodiscard]] Streams streams() const { return streams_; }
    // The title and prompt as this program writes them, from its first
    // dialogue run that wrote a verdict (else as it should write them): what
    // the runs with input held open are compared with, so that a wrong
    // prompt is reported once, by the dialogue check.
    [[nodiscard]] const std::string& greeting() const { return greeting_; }
    // How many runs given end of input were left out once it was stuck.
    [[nodiscard]] std::size_t not_tried() const { return not_tried_; }

  private:
    [[nodiscard]] std::vector<std::size_t> planned_by(const char* check, bool made) const;

    const Options& options_;
    const std::vector<Run>& runs_;
    const std::vector<Outcome>& outcomes_;
    Texts texts_;
    Streams streams_;
    std::string greeting_;
    std::size_t not_tried_ = 0;
    std::map<std::string_view, std::string> stand_ins_;
};

// One distinct fault before like ones are put together: faults with one
// key are one finding.  Keys are made of what the fault is, never of the
// words that report it.
struct Fault {
    std::string key;
    Finding finding;
    // Whether this run tells one cause of the fault from another: one that
    // cannot (a screen where either cause looks the same) neither earns nor
    // refutes the hint of the others.
    bool shows_cause = true;
};

// The findings so far, each with the first run that showed it and how many
// did.  A finding keeps its hint only while every run that shows a cause
// gives that hint.
class Judge {
  public:
    void add(Fault fault, const Run& planned, const Outcome& outcome);
    [[nodiscard]] bool has(const std::string& key) const { return faults_.count(key) > 0; }
    // The findings whose keys begin so, to add a note to.
    std::vector<Finding*> with_key(std::string_view prefix);
    // Counts the runs whose whole dialogue was judged.
    void judged_dialogue() { ++dialogues_; }
    [[nodiscard]] std::size_t dialogues() const { return dialogues_; }
    // In the order of order(), then as found.
    [[nodiscard]] std::vector<Finding> findings(const std::vector<std::string>& order) const;

  private:
    std::map<std::string, Finding> faults_;
    std::set<std::string> causes_seen_; // the keys whose hint a run has given or refuted
    std::vector<std::string> order_;
    std::size_t dialogues_ = 0;
};

struct Check {
    const char* name = nullptr;
    const char* description = nullptr;
    // What passing it is worth by default, out of 100 over the checks that
    // every run has; a points file overrides it (scoring.hpp).  The verdicts
    // are what the exercise is about: the dialogue carries most (45).  A
    // pause, and not ending at end of input, keep a program from being used
    // in a script or a test: 10 each, as input with no number.  The exit
    // status, standard error and the prompt's timing are worth less (5); so
    // are the strict checks, promises beyond the exercise.
    double points = 0;
    bool strict = false;     // run with --strict only
    bool posix_only = false; // needs a terminal, a shared file or special files
    // The runs it needs, if any; wanted says which checks are run.
    std::vector<Run> (*plan)(const Options& options, const Wanted& wanted) = nullptr;
    // Judges what the runs showed.
    void (*judge)(const Runs& runs, Judge& judge) = nullptr;
    // Notes on its findings once every check has judged, if it has any.
    void (*finish)(const Runs& runs, Judge& judge) = nullptr;
};

// How many runs given end of input are stopped at the deadline before the
// rest are left out (checks/bounded.cpp).
int stuck_limit();

// Every check, in the order reported (checks/registry.cpp).
const std::vector<const Check*>& registry();
bool is_check(const std::string& name);

// The shared judging (judging.cpp).

// The verdicts the output holds, by their text; position and kind of the first.
struct Found {
    std::size_t position = std::string::npos;
    std::string_view verdict; // empty: none
    int count = 0;            // verdict lines of any kind
};
Found find_verdict(const std::string& out);
std::string text_of(std::string_view verdict); // without its line end
std::string verdict_name(std::string_view verdict);

Finding make(const char* check, std::string brief, std::string message,
             std::optional<std::string> expected = std::nullopt,
             std::optional<std::string> actual = std::nullopt);

// The key of a wrong title or prompt, before the text the program wrote;
// of a wrong verdict, before the verdicts.
inline constexpr std::string_view fixed_texts_key = "fixed:";
inline constexpr std::string_view verdict_key = "verdict:";

// Judges the bytes of one run's standard output against the dialogue that
// ends with verdict: the title and prompt (as the dialogue check's), the
// decision (if judge_decision) and the rest, under check.  own_greeting is
// the title and prompt as the program writes them (Runs::greeting).
std::vector<Fault> judge_dialogue(std::string out, std::string_view verdict, const Texts& texts,
                                  const std::string& own_greeting, const char* check,
                                  bool judge_decision);

// The output with the line after greeting written as the verdict it stands
// in for (Runs::stand_ins), if it is one; meant, if not null, is then set to
// that verdict.
std::string as_meant(const Runs& runs, const std::string& out, const std::string& greeting,
                     std::string_view* meant = nullptr);

// A run given its input, then end of input, whose verdict is the table's
// (decided) or its own: its dialogue, unless it was stopped.  Returns the
// verdict it wrote, if it wrote exactly one.  A line that stands in for a
// verdict (Runs::stand_ins) is judged as that verdict, misspelt: a fault of
// the texts alone.
std::string_view judge_piped(const Runs& runs, std::size_t i, Judge& judge, const char* check,
                             bool decided);

// The line after the greeting of a run's output, with its line end if it
// has one; empty where the output does not begin with the greeting.
std::string line_after_greeting(const std::string& out, const std::string& greeting);

// How a run ended, and what every run must keep to (nothing on standard
// error, no file, no process left), under check.
void judge_basics(const Runs& runs, std::size_t i, Judge& judge, const char* exit_check,
                  const char* quiet_check);

// A run that did not end by itself within the deadline or wrote past the
// cap; given says when ("after end of input").
std::optional<Fault> judge_stopped(const Outcome& outcome, const Options& options,
                                   const std::string& given);

// An input as the text report shows it, for a message; a description, in
// parentheses, as it is.
std::string quoted(const std::string& text);

// Whether a run with input held open was stopped at the deadline, and
// whether it had written a verdict by then.
bool waited_out(const Outcome& outcome);
// How it waited, for a message: "waits to read more" where the system said
// so, else "was still running 2 s later".
std::string how_it_waited(const Outcome& outcome, const Options& options);

// The shared planning.

// Input through a pipe, then end of input.
Run piped(const char* check, std::string input, std::string shown = {});
// Input held open, typed in two goes.
Run typed(const char* check, const Typing& typing, const Options& options);
// A long input and the short one its memory is compared with, and their
// judge, for the checks of flat memory.
std::vector<Run> plan_memory(const char* check, const Huge& huge);
void judge_memory(const Runs& runs, const char* check, Judge& judge);

} // namespace sign_check::verify
