/*
 * Runs one program through the planned probes and turns the outcomes into a report. check_program
 * picks the checks that apply, has the probes planned and run, and reports a single error if the
 * program could not be started. Otherwise a Session takes the outcomes in order and passes them to
 * the judging functions, which build faults. A Judge folds faults with the same key into one
 * finding and lists the findings in the order of checks(). Judging starts only when the runs are
 * over, because some judgements compare one run with another.
 */
#include "engine.hpp"

#include "cases.hpp"
#include "probe.hpp"
#include "report.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <utility>

namespace sign_check::verify {
namespace {

// Once this many runs given end of input have been stopped at the deadline,
// the rest are not tried: the program is stuck in a way that every such run
// would only show again, at the cost of a whole deadline each.
constexpr int stuck_after = 3;

// Exactly one character comes off, so this expects a verdict as the table holds it, ending in
// "\n". One already written with CR LF would keep its CR.
std::string text_of(std::string_view verdict)
{
    // The verdict without its line end.
    return std::string(verdict.substr(0, verdict.size() - 1));
}

// The position is npos, the verdict empty and the count 0 together, or none of them is. The
// verdict is a view of the table's constant text, so it stays good after the output is gone.
struct Found {
    std::size_t position = std::string::npos;
    std::string_view verdict; // empty: none
    int count = 0;            // verdict lines of any kind
};

// The verdicts the output holds, by their text; position and kind of the first.
Found find_verdict(const std::string& out)
{
    // The search leaves out the line end, so a verdict with a missing or different line end still
    // counts. The loop goes kind by kind, not through the output in order, so the position decides
    // which is first. With "You entered zero\nYou entered a negative number\n" the negative one is
    // found first, at 17, then zero at 0 replaces it, and the count is 2.
    Found found;
    for (const std::string_view verdict : verdicts) {
        const std::string text = text_of(verdict);
        for (std::size_t at = out.find(text); at != std::string::npos;
             at = out.find(text, at + 1)) {
            ++found.count;
            if (at < found.position) {
                found.position = at;
                found.verdict = verdict;
            }
        }
    }
    return found;
}

// Whatever is neither negative nor zero is called positive, so callers must rule out an empty
// verdict first. The names go into fault keys as well as messages.
std::string verdict_name(std::string_view verdict)
{
    if (verdict == negative) {
        return "negative";
    }
    return verdict == zero ? "zero" : "positive";
}

// What a run showed that is wrong, before like faults are put together.
struct Fault {
    std::string key; // faults with one key are one finding
    Finding finding;
};

// Holds one finding for each key, with the details of the first run that showed it. Later runs
// with that key only raise its count.
class Judge {
  public:
    void add(Fault fault, const Probe& probe, const Outcome& outcome)
    {
        // For a key already known, the new message, input and ending are dropped, so a key must
        // contain whatever is to be told apart.
        const auto found = faults_.find(fault.key);
        if (found != faults_.end()) {
            ++found->second.runs;
            return;
        }
        Finding& finding = fault.finding;
        // A finding that already names its input keeps it; otherwise the probe's description is
        // used.
        if (!finding.input) {
            finding.input = probe.shown;
        }
        finding.ending = describe_ending(outcome);
        finding.err = cut(outcome.err);
        // The key is copied here before the next line moves it into the map. Swapping the two
        // would store an emptied key.
        order_.push_back(fault.key);
        faults_.emplace(std::move(fault.key), std::move(finding));
    }

    // The pointers lead into the map, whose elements stay where they are when others are added, so
    // add_notes can extend messages in place. They come in key order, not in the order the faults
    // were seen.
    std::vector<Finding*> with_check(const char* check)
    {
        std::vector<Finding*> found;
        for (auto& [key, finding] : faults_) {
            if (finding.check == check) {
                found.push_back(&finding);
            }
        }
        return found;
    }

    // Sorts by check first, then by when each fault was first seen. A finding whose check name is
    // not in checks() is left out, so judging code must use names from that table.
    [[nodiscard]] std::vector<Finding> findings() const
    {
        std::vector<Finding> all;
        for (const auto& info : checks()) {
            for (const std::string& key : order_) {
                const Finding& finding = faults_.at(key);
                if (finding.check == info.name) {
                    all.push_back(finding);
                }
            }
        }
        return all;
    }

  private:
    static std::string cut(const std::string& err)
    {
        // Of 450 bytes the first 400 are kept, followed by "[50 more bytes]" on a line of its own.
        constexpr std::size_t most = 400;
        if (err.size() <= most) {
            return err;
        }
        return err.substr(0, most) + "\n[" + std::to_string(err.size() - most) + " more bytes]";
    }

    // faults_ and order_ hold the same keys: the map finds a fault by key, and the vector
    // remembers the order of arrival, which the map loses. findings() looks keys up with at(),
    // which throws if the two ever differ.
    std::map<std::string, Finding> faults_;
    std::vector<std::string> order_;
};

// The texts as this program must write them.
struct Texts {
    std::string title;
    std::string greeting;
    std::string line_end;

    // The greeting is built from the member title, so title must stay declared before it. The
    // qualified sign_check::title is the table's text. With "\n" the greeting is 49 + 16 = 65
    // bytes; with "\r\n" it is 67, as the title holds two line ends.
    explicit Texts(const std::string& end)
        : title(as_written(sign_check::title, end)), greeting(title + as_written(prompt, end)),
          line_end(end)
    {
    }
    [[nodiscard]] std::string verdict(std::string_view v) const { return as_written(v, line_end); }
};

// Input, ending and standard error are left for Judge::add to fill in from the run. Expected and
// actual stay empty when there is no pair of texts to set side by side.
Finding make(const char* check, std::string brief, std::string message,
             std::optional<std::string> expected = std::nullopt,
             std::optional<std::string> actual = std::nullopt)
{
    Finding finding;
    finding.check = check;
    finding.brief = std::move(brief);
    finding.message = std::move(message);
    finding.expected = std::move(expected);
    finding.actual = std::move(actual);
    return finding;
}

// Judges the bytes of one run's standard output against the dialogue that
// ends with verdict: the title and prompt, the decision, and the rest.
std::vector<Fault> judge_dialogue(const std::string& out, std::string_view verdict,
                                  const Texts& texts, const char* check, bool judge_decision)
{
    // At most one fault about the greeting and one about the verdict come out of a run, so a wrong
    // prompt does not hide a wrong answer.
    std::vector<Fault> faults;
    const std::string verdict_line = texts.verdict(verdict);
    if (out == texts.greeting + verdict_line) {
        return faults;
    }
    // Everything before the first verdict is taken as the greeting, or the whole output if there
    // is no verdict.
    const Found found = find_verdict(out);
    const std::size_t greeting_end =
        found.position == std::string::npos ? out.size() : found.position;

    // The fixed texts, judged apart from the decision.
    const bool title_right = out.compare(0, texts.title.size(), texts.title) == 0;
    // The length is compared too, because a right beginning does not rule out extra text before
    // the verdict. A newline written after the prompt puts the verdict at 66 instead of 65 and is
    // reported as a wrong prompt.
    const bool greeting_right = out.compare(0, texts.greeting.size(), texts.greeting) == 0;
    if (!title_right || !greeting_right || greeting_end != texts.greeting.size()) {
        const char* what = !title_right ? "title" : "prompt";
        Finding finding =
            make(check::dialogue, std::string("wrong ") + what,
                 std::string("The ") + what + " is not written exactly as it should be.");
        finding.expected = texts.greeting;
        finding.actual = out.substr(0, greeting_end);
        // The key holds the bytes written, so runs with the same wrong greeting become one finding
        // and a different one gets its own. It goes to the dialogue check whichever check asked,
        // so runs without a number add to the same finding.
        faults.push_back({std::string("fixed:") + what + ":" + *finding.actual, finding});
    }

    if (found.verdict.empty()) {
        Finding finding =
            make(check, "no verdict line", "It writes none of the three verdict lines.");
        finding.expected = texts.greeting + verdict_line;
        finding.actual = out;
        faults.push_back({std::string(check) + ":no-verdict", finding});
        return faults;
    }
    // With judge_decision false the caller does not hold the program to a particular verdict, and
    // only the form is judged.
    if (judge_decision && found.verdict != verdict) {
        Finding finding = make(check, "wrong verdict",
                               "It answers \"" + text_of(found.verdict) +
                                   "\" where the number is " + verdict_name(verdict) + ".",
                               verdict_line, out.substr(found.position));
        // The key names the right and the given verdict, so all negative inputs answered with zero
        // make one finding. Returning here leaves the form of a wrongly chosen line unjudged.
        faults.push_back(
            {"verdict:" + verdict_name(verdict) + ":" + verdict_name(found.verdict), finding});
        return faults;
    }
    const std::string tail = out.substr(found.position);
    // From here on the line is measured against the verdict the program chose, not the one asked
    // for, so the form is judged apart from the decision.
    const std::string found_line = texts.verdict(found.verdict);
    if (tail == found_line) {
        return faults;
    }
    Finding finding = make(check::dialogue, "", "", found_line, tail);
    std::string key;
    // This has to be tested first: a second verdict would otherwise be taken for plain output
    // after the first.
    if (found.count > 1) {
        finding.brief = "more than one verdict";
        finding.message = "It writes more than one verdict line.";
        key = "more-verdicts";
    } else if (found_line.compare(0, tail.size(), tail) == 0) {
        // find_verdict has matched the whole text of the verdict, so what is missing can only come
        // from the line end. It is all of it or, where the line end is CR LF, the LF alone, which
        // counts as cut short.
        const std::string missing = found_line.substr(tail.size());
        finding.brief =
            missing == texts.line_end ? "no newline after the verdict" : "verdict line cut short";
        finding.message = missing == texts.line_end
                              ? "The verdict line does not end with a line end."
                              : "The verdict line is cut short.";
        key = "short:" + missing;
    } else if (tail.compare(0, found_line.size(), found_line) == 0) {
        finding.brief = "output after the verdict";
        finding.message = "It writes more after the verdict line.";
        // What follows is part of the key, so programs that add different text in different runs
        // get a finding for each.
        key = "after:" + tail.substr(found_line.size());
    } else {
        // The text is right but something other than the line end comes straight after it, as in
        // "You entered zero!\n", or a bare LF where CR LF is expected.
        finding.brief = "wrong verdict line";
        finding.message = "The verdict line is not written exactly as it should be.";
        key = "line:" + tail;
    }
    faults.push_back({key, finding});
    return faults;
}

// What went wrong with how a run ended, if anything.
std::optional<Fault> judge_ending(const Outcome& outcome, const char* check)
{
    const Exit& exit = outcome.exit;
    if (outcome.stopped()) {
        return std::nullopt; // judged as a run that did not end
    }
    if (exit.exited && exit.status == 0) {
        return std::nullopt;
    }
    // The key starts with the check's name, so a status seen in a strict run stays apart from the
    // same status in an ordinary run.
    if (exit.exited) {
        return Fault{
            std::string(check) + ":status:" + std::to_string(exit.status),
            make(check, "exit status " + std::to_string(exit.status),
                 "It ends with exit status " + std::to_string(exit.status) + " instead of 0.")};
    }
    // Neither stopped by the checker nor ended with a status: what is left is an end by a signal.
    return Fault{std::string(check) + ":signal:" + std::to_string(exit.signal),
                 make(check, "crashes", "It is ended by " + describe_ending(outcome) + ".")};
}

// The piece of output that a program writes over and over, if it ends so,
// as it shows first.
std::string repeated_tail(const std::string& out)
{
    // Tries periods from the shortest up and takes the first that fills the end of the output at
    // least three times. For "x\nNo\nNo\nNo\n", 11 bytes, periods 1 and 2 fail at once. Period 3
    // matches back to byte 1, which leaves 10 bytes, enough for the 9 needed.
    constexpr std::size_t longest = 200;
    for (std::size_t period = 1; period <= longest && 3 * period <= out.size(); ++period) {
        std::size_t start = out.size() - period;
        // Walks back as long as each byte equals the one a period later, so start ends up where
        // the repetition first shows.
        while (start > 0 && out[start - 1] == out[start - 1 + period]) {
            --start;
        }
        if (out.size() - start >= 3 * period) {
            // Begin where a line or a sentence begins, if one does.
            for (std::size_t at = start + 1; at < start + period; ++at) {
                // The repetition may start in the middle of a line, so the piece is turned to
                // begin after a newline, or after a blank that follows one of the listed marks. In
                // the example above it would be "\nNo" from byte 1; from byte 2 it is "No\n".
                if (out[at - 1] == '\n' ||
                    (at >= 2 && out[at - 1] == ' ' &&
                     std::string_view(":?.!").find(out[at - 2]) != std::string_view::npos)) {
                    return out.substr(at, period);
                }
            }
            return out.substr(start, period);
        }
    }
    // No short enough period was found; judge_stopped then words its message without a piece.
    return {};
}

// The argument given ends the sentence of the message, as in "after end of input", so it must read
// on from the words before it.
std::optional<Fault> judge_stopped(const Outcome& outcome, const Options& options,
                                   const std::string& given)
{
    if (!outcome.stopped()) {
        return std::nullopt;
    }
    const std::string seconds = format_seconds(options.timeout);
    if (outcome.output_capped) {
        // The repeated piece is looked for in the stream that ran over, since the other one may
        // hold nothing of interest.
        const bool on_errors = outcome.exit.overflowed == Stream::errors;
        const std::string piece = repeated_tail(on_errors ? outcome.err : outcome.out);
        const std::string where = on_errors ? " on standard error" : "";
        Finding finding =
            make(check::bounded, "keeps writing",
                 (piece.empty() ? "It kept writing" : "It kept writing '" + piece + "'") + where +
                     " " + given + "; stopped after " + cap_text() + ".");
        // The key holds the piece, so runs that repeat the same text are one finding. Runs stopped
        // at the deadline all share the single key below, whatever they wrote.
        return Fault{"bounded:cap:" + piece, finding};
    }
    return Fault{"bounded:time",
                 make(check::bounded, "does not end",
                      "It was still running " + seconds + " " + given + ", so it was stopped.")};
}

// What every run must keep to, however it was run.
void judge_common(Judge& judge, const Probe& probe, const Outcome& outcome, const char* check)
{
    // This key carries the check's name, so the quiet check and a strict check can each have their
    // own finding.
    if (!outcome.err.empty()) {
        judge.add({std::string(check) + ":stderr",
                   make(check, "writes to standard error",
                        "It writes to standard error, which should stay empty.")},
                  probe, outcome);
    }
    if (!outcome.files_left.empty()) {
        std::string names;
        for (const std::string& name : outcome.files_left) {
            names += (names.empty() ? "" : ", ") + name;
        }
        // This key is the same for every check, so files left in several runs make one finding,
        // which names those of the first such run and is filed under that run's check.
        judge.add({"files", make(check, "writes files",
                                 "It leaves files in its working directory: " + names + ".")},
                  probe, outcome);
    }
    if (outcome.left_processes) {
        // Filed under the quiet check even when the run belongs to a strict one, unlike the two
        // faults above.
        judge.add(
            {"processes", make(check::quiet, "leaves a process behind",
                               "It leaves a process running after it has ended; it was stopped.")},
            probe, outcome);
    }
}

// An input as the text report shows it, for a message; a description, in
// parentheses, as it is.
std::string quoted(const std::string& text)
{
    // The opening parenthesis is the whole test for a description, so the descriptions in probes
    // must start with one to be left unquoted. The test for empty text has to come first, since
    // front() needs a character.
    if (!text.empty() && text.front() == '(') {
        return text;
    }
    return show_bytes(text, text).line;
}

// A run with input held open that the program did not end: after its
// verdict, a pause; before it, a wait for end of input.
void judge_waiting(Judge& judge, const Probe& probe, const Outcome& outcome, const Options& options)
{
    // A program that floods its output is not waiting for anything, so it is reported as unbounded
    // output and the waiting is not judged.
    if (outcome.output_capped) {
        if (auto fault = judge_stopped(outcome, options, "while its input stayed open")) {
            judge.add(std::move(*fault), probe, outcome);
        }
        return;
    }
    const std::string seconds = format_seconds(options.timeout);
    // Any verdict counts here, right or wrong, because only the failure to end is in question.
    if (find_verdict(outcome.out).count > 0) {
        judge.add(
            {"pause", make(check::no_pause, "waits after the verdict",
                           "It does not end after writing the verdict: with input held "
                           "open it was still running " +
                               seconds + " later (a pause, \"press Enter\", or a second read?).")},
            probe, outcome);
    } else {
        // Both typing and terminal runs come here, and the key uses the probe's own check, so each
        // kind gets its own finding. probe.check must not be null, as a string_view is made from
        // it.
        const bool strict = std::string_view(probe.check) == check::non_digit_end;
        judge.add({std::string(probe.check) + ":no-answer",
                   make(probe.check, strict ? "no answer at a non-digit" : "no answer at Enter",
                        strict ? "It does not answer when a non-digit follows the number without "
                                 "a newline; it waits for more."
                               : "It does not answer when the number's line is entered: with "
                                 "input held open it wrote no verdict within " +
                                     seconds + " (does it wait for end of input?).")},
                  probe, outcome);
    }
}

void judge_typing(Judge& judge, const Probe& probe, const Outcome& outcome, const Options& options)
{
    // An early answer counts only if something was typed in the first go. Returning afterwards
    // keeps the same run from being reported as waiting too.
    if (outcome.answered_early && !probe.input.empty()) {
        // The message shows what came after the first probe.size bytes of the output before input.
        // The min keeps substr from throwing when the program wrote less than that.
        judge.add({"answered-early", make(check::interactive, "answers too early",
                                          "It answers before the number is typed: after only " +
                                              quoted(probe.input) + " it wrote more (" +
                                              quoted(outcome.before_input.substr(std::min(
                                                  outcome.before_input.size(), probe.size))) +
                                              "), where it should go on waiting.")},
                  probe, outcome);
        return;
    }
    if (outcome.stopped()) {
        judge_waiting(judge, probe, outcome, options);
    }
}

void judge_huge(Judge& judge, const Probe& probe, const Outcome& outcome,
                std::optional<long> small_rss)
{
    // A stopped run has neither a finished answer nor a peak memory worth comparing, so nothing
    // else is judged.
    if (outcome.stopped()) {
        judge.add({std::string(probe.check) + ":stopped",
                   make(probe.check, "too slow on a long input",
                        "It did not get through " + probe.shown + " in time, so it was stopped.")},
                  probe, outcome);
        return;
    }
    const Found found = find_verdict(outcome.out);
    // Exactly one verdict of the right kind is asked for; the greeting is not looked at here. A
    // wrong answer also ends the judging, since a program that gave up early could look frugal
    // with memory.
    if (found.count != 1 || found.verdict != probe.verdict) {
        Finding finding = make(probe.check, "wrong verdict on a long input",
                               "Given " + probe.shown + ", it does not answer \"" +
                                   text_of(probe.verdict) + "\".");
        finding.actual = outcome.out;
        judge.add({std::string(probe.check) + ":verdict", finding}, probe, outcome);
        return;
    }
    // The child's peak memory includes a few MiB of ours at the fork, the
    // same for both runs; a program that held the input would be about
    // 100 MiB over.
    constexpr long slack_kib = 4096;
    // Without a short run to compare with, memory is not judged. If the short run peaked at 3500
    // KiB, up to 7596 KiB passes and 7597 is a fault. The message divides by 1024 and drops the
    // remainder.
    if (small_rss && outcome.exit.max_rss_kib > *small_rss + slack_kib) {
        judge.add({std::string(probe.check) + ":memory",
                   make(probe.check, "memory grows with the input",
                        "Given " + probe.shown + ", its peak memory is " +
                            std::to_string(outcome.exit.max_rss_kib / 1024) + " MiB, against " +
                            std::to_string(*small_rss / 1024) +
                            " MiB for one short line: it holds the input in memory.")},
                  probe, outcome);
    }
}

// Looks only at what the user chose to skip; check_program tests the strict and platform
// conditions beforehand.
bool wanted(const Options& options, const char* check)
{
    return std::find(options.skip.begin(), options.skip.end(), check) == options.skip.end();
}

} // namespace

const std::vector<CheckInfo>& checks()
{
    // The order here is the order of the report. The two flags are strict and posix_only:
    // check_program leaves out strict checks unless they are asked for, and the others where the
    // POSIX checks cannot run.
    static const std::vector<CheckInfo> all = {
        {check::dialogue, "the whole dialogue, byte for byte, for every input of the table", false,
         false},
        {check::no_number, "input with no number: one verdict, the same every time", false, false},
        {check::exit_status, "exit status 0 on every input", false, false},
        {check::bounded, "ends within the deadline, and writes less than the cap", false, false},
        {check::quiet, "nothing on standard error, no file left, no process left", false, false},
        {check::no_pause, "ends as soon as the verdict is written, input held open", false, false},
        {check::prompt_first, "title and prompt shown before the program waits for input", false,
         false},
        {check::interactive, "waits while only white space is typed, answers at the number's line",
         false, false},
        {check::terminal, "the screen at a terminal", false, true},
        {check::leaves_rest, "the rest of a regular input file is left for the next reader", true,
         true},
        {check::memory_digits, "memory stays flat on 100 million digits", true, true},
        {check::memory_blanks, "memory stays flat on 300 MiB of blanks", true, true},
        {check::unwritable, "exit 0 with standard output on /dev/full or closed", true, true},
        {check::closed_input, "a closed standard input", true, true},
        {check::non_digit_end, "answers at a non-digit typed after the number, without a newline",
         true, false},
    };
    return all;
}

bool is_check(const std::string& name)
{
    const auto& all = checks();
    return std::any_of(all.begin(), all.end(),
                       [&name](const CheckInfo& info) { return name == info.name; });
}

namespace {

// The judging of one program's runs, once they have all been made.
class Session {
  public:
    // Options, probes and outcomes are held by reference and must outlive the session. Outcome i
    // must belong to probe i, since every judgement pairs them by index.
    Session(const Options& options, const std::vector<Probe>& probes,
            const std::vector<Outcome>& outcomes)
        : options_(options), texts_(options.line_end), probes_(probes), outcomes_(outcomes),
          greeting_(greeting_written())
    {
        // Done before any judging, so a huge run finds its yardstick wherever the small run stands
        // in the plan. If several small runs ended, the last one counts.
        for (std::size_t i = 0; i < probes.size(); ++i) {
            if (probes[i].kind == Probe::Kind::small && !outcomes[i].stopped()) {
                small_rss_ = outcomes[i].exit.max_rss_kib;
            }
        }
    }

    std::vector<Finding> judge_all()
    {
        // The order matters: judge_no_number needs the verdicts collected from the runs, and
        // add_notes needs the final counts. The counts and faults are not reset, so call this once
        // per session.
        for (std::size_t i = 0; i < probes_.size(); ++i) {
            if (outcomes_[i].not_run) {
                ++not_tried_;
            } else {
                judge_run(i);
            }
        }
        judge_no_number();
        add_notes();
        return judge_.findings();
    }

  private:
    // The title and prompt as this program writes them, from its first run
    // that wrote a verdict: what the runs with input held open are compared
    // with, so that a wrong prompt is reported once, by the dialogue check.
    [[nodiscard]] std::string greeting_written() const
    {
        for (std::size_t i = 0; i < probes_.size(); ++i) {
            if (probes_[i].kind == Probe::Kind::dialogue && !outcomes_[i].not_run) {
                const Found found = find_verdict(outcomes_[i].out);
                // A run that starts straight with a verdict shows no greeting, so the search goes
                // on to the next run. If none serves, the text from the table is used.
                if (found.count > 0 && found.position > 0) {
                    return outcomes_[i].out.substr(0, found.position);
                }
            }
        }
        return texts_.greeting;
    }

    void judge_run(std::size_t i)
    {
        const Probe& probe = probes_[i];
        const Outcome& outcome = outcomes_[i];
        // A strict check is known by its name alone: rfind with position 0 matches only at the
        // very start. Its faults then go to the strict check itself instead of the quiet and exit
        // status checks.
        const bool strict =
            probe.check != nullptr && std::string_view(probe.check).rfind("strict", 0) == 0;
        judge_common(judge_, probe, outcome, strict ? probe.check : check::quiet);
        if (auto fault = judge_ending(outcome, strict ? probe.check : check::exit_status)) {
            judge_.add(std::move(*fault), probe, outcome);
        }
        switch (probe.kind) {
        case Probe::Kind::dialogue:
        case Probe::Kind::no_number:
        case Probe::Kind::closed_input:
            judge_piped(i);
            break;
        case Probe::Kind::prompt_first:
            judge_prompt_first(probe, outcome);
            break;
        case Probe::Kind::typing:
            judge_typing(judge_, probe, outcome, options_);
            break;
        case Probe::Kind::terminal:
            judge_terminal(probe, outcome);
            break;
        case Probe::Kind::shared_file:
            judge_shared(probe, outcome);
            break;
        case Probe::Kind::huge:
            judge_huge(judge_, probe, outcome, small_rss_);
            break;
        case Probe::Kind::small:
        // For these two kinds the common checks and the ending above are the whole judgement; the
        // small run otherwise serves to measure memory.
        case Probe::Kind::unwritable:
            break;
        }
    }

    // A run given its input, then end of input.
    void judge_piped(std::size_t i)
    {
        const Probe& probe = probes_[i];
        const Outcome& outcome = outcomes_[i];
        // A stopped run is left out of judged_ and of the no-number verdicts, since its output may
        // break off anywhere.
        if (auto fault = judge_stopped(outcome, options_, "after end of input")) {
            judge_.add(std::move(*fault), probe, outcome);
            return;
        }
        const bool decided = probe.kind == Probe::Kind::dialogue;
        const Found found = find_verdict(outcome.out);
        // With no verdict or more than one there is no single answer to speak of, so own stays
        // empty, and judge_no_number passes over such runs.
        const std::string_view own = found.count == 1 ? found.verdict : std::string_view();
        if (probe.kind == Probe::Kind::no_number) {
            unset_.emplace_back(i, own);
        }
        ++judged_;
        // Where the table does not decide, the program is measured against its own verdict, so a
        // negative answer to empty input is no fault here. If it gave no single verdict, zero only
        // fills in the expected text, since judge_decision is then false.
        const std::string_view verdict = decided ? probe.verdict : own.empty() ? zero : own;
        for (Fault& fault : judge_dialogue(outcome.out, verdict, texts_,
                                           decided ? check::dialogue : probe.check, decided)) {
            judge_.add(std::move(fault), probe, outcome);
        }
    }

    void judge_prompt_first(const Probe& probe, const Outcome& outcome)
    {
        // Only the beginning is compared, so more output after the greeting is no fault here,
        // while a shorter output does not match. Comparing with the program's own greeting keeps a
        // misspelt prompt from being called late as well.
        if (outcome.before_input.compare(0, greeting_.size(), greeting_) != 0) {
            judge_.add({"prompt-late",
                        make(check::prompt_first, "prompt shown late",
                             "The title and prompt are not shown before the program waits for "
                             "input (through a pipe, input held open): is standard output "
                             "flushed before the read? std::cin is tied to std::cout unless the "
                             "program unties it.",
                             greeting_, outcome.before_input)},
                       probe, outcome);
        }
        // Judged even when the prompt was late, because the two faults are independent.
        if (auto fault = judge_stopped(outcome, options_, "after end of input")) {
            judge_.add(std::move(*fault), probe, outcome);
        }
    }

    // The run of the same input through a pipe, then end of input.
    [[nodiscard]] const Outcome* piped_run(std::string_view input) const
    {
        // Matches the input byte for byte and returns the first such run that was made. The result
        // points into outcomes_, and callers must be ready for null.
        for (std::size_t i = 0; i < probes_.size(); ++i) {
            if (probes_[i].kind == Probe::Kind::dialogue && probes_[i].input == input &&
                !outcomes_[i].not_run) {
                return &outcomes_[i];
            }
        }
        return nullptr;
    }

    void judge_terminal(const Probe& probe, const Outcome& outcome)
    {
        const std::string screen = as_written(greeting_, "\r\n");
        // The screen is compared further down only if this run exists and wrote nothing to
        // standard error, because at a terminal that stream would be mixed into the screen.
        const Outcome* piped = piped_run("-12");
        // The key is the one judge_prompt_first uses, so a program that is late both through a
        // pipe and at a terminal gets one finding, worded by whichever run was judged first.
        if (outcome.before_input.compare(0, screen.size(), screen) != 0) {
            judge_.add({"prompt-late", make(check::prompt_first, "prompt shown late",
                                            "The title and prompt are not shown before the "
                                            "program waits for input (at a terminal).",
                                            screen, outcome.before_input)},
                       probe, outcome);
        } else if (piped != nullptr && piped->err.empty() && !outcome.stopped()) {
            // What the program answers through a pipe, as the terminal shows
            // it after the echo of what was typed: a fault of the answer
            // itself is the dialogue check's.
            const std::string& answer = piped->out;
            // The expected screen is the greeting, the echo of the typed line, then whatever the
            // piped run wrote after its greeting, with each "\n" as CR LF. The min covers a piped
            // output shorter than the greeting.
            const std::string expected =
                screen + "-12\r\n" +
                as_written(answer.substr(std::min(answer.size(), greeting_.size())), "\r\n");
            if (outcome.out != expected) {
                judge_.add({"terminal", make(check::terminal, "wrong screen at a terminal",
                                             "At a terminal, the screen is not the dialogue's "
                                             "four lines.",
                                             expected, outcome.out)},
                           probe, outcome);
            }
        }
        // Not part of the chain above: a run can show its prompt late and also fail to end.
        if (outcome.stopped()) {
            judge_waiting(judge_, probe, outcome, options_);
        }
    }

    void judge_shared(const Probe& probe, const Outcome& outcome)
    {
        // The offset of a stopped run says nothing about where the program would have left the
        // file, so such runs are passed over.
        if (!outcome.stopped() && outcome.offset != probe.offset) {
            judge_.add(
                {"leaves-rest",
                 make(probe.check, "reads past the number",
                      "Given a regular file that others read on from, it leaves the file at byte " +
                          std::to_string(outcome.offset) + ", not " + std::to_string(probe.offset) +
                          " just past the number, so the next reader loses what follows.")},
                probe, outcome);
        }
    }

    // Inputs with no number: any one verdict, but always the same.
    void judge_no_number()
    {
        // Maps each verdict given to the first run that gave it, as emplace keeps an entry already
        // there.
        std::map<std::string_view, std::size_t> given;
        bool same_input_differs = false;
        for (const auto& [a, va] : unset_) {
            if (va.empty()) {
                continue;
            }
            given.emplace(va, a);
            // Compares each run with all the others, itself included, which changes nothing since
            // its verdict equals itself. Two runs count as the same input when both the bytes and
            // the way they are given agree.
            for (const auto& [b, vb] : unset_) {
                same_input_differs = same_input_differs || (!vb.empty() && va != vb &&
                                                            probes_[a].input == probes_[b].input &&
                                                            probes_[a].in == probes_[b].in);
            }
        }
        if (given.size() < 2) {
            return;
        }
        std::string which;
        // The map sorts by the verdict's text, so the message lists negative, then positive, then
        // zero, whatever the order of the runs.
        for (const auto& [verdict, index] : given) {
            which += (which.empty() ? "" : "; ") + verdict_name(verdict) + " for " +
                     quoted(probes_[index].shown);
        }
        // A change on the very same input says more than a difference between inputs, so it
        // chooses the wording when both are seen.
        Finding finding =
            same_input_differs
                ? make(check::no_number, "verdict changes from run to run",
                       "With no number in the input, the verdict changes from run to run (" +
                           which + "): is `num` given a value before the read?")
                : make(check::no_number, "verdict differs without a number",
                       "Inputs with no number get different verdicts (" + which +
                           "); they should all get the same one.");
        const std::size_t first = given.begin()->second;
        judge_.add({"no-number-differs", finding}, probes_[first], outcomes_[first]);
    }

    void add_notes()
    {
        // The title and prompt are reported once: say whether every run had
        // them wrong.
        for (Finding* finding : judge_.with_check(check::dialogue)) {
            // The findings are recognised by their brief, so these words must stay the same as
            // those judge_dialogue builds. The count equals judged_ only if every judged run wrote
            // the same wrong greeting, since the key holds its bytes.
            if ((finding->brief == "wrong title" || finding->brief == "wrong prompt") &&
                finding->runs == judged_) {
                finding->message +=
                    " It is so in every run; each verdict is still judged on its own.";
            }
        }
        if (not_tried_ > 0) {
            // The note is attached to the findings about not ending; if there are none, the number
            // of untried inputs is not mentioned.
            for (Finding* finding : judge_.with_check(check::bounded)) {
                finding->message += " " + std::to_string(not_tried_) +
                                    " more inputs were not tried, since it had been stopped " +
                                    std::to_string(stuck_after) + " times.";
            }
        }
    }

    const Options& options_;
    const Texts texts_;
    const std::vector<Probe>& probes_;
    const std::vector<Outcome>& outcomes_;
    // Set by greeting_written(), which reads texts_, probes_ and outcomes_. Members are
    // initialised in the order declared, so this one must stay below them.
    const std::string greeting_;
    // Peak memory of the short run; empty if none ended by itself, and judge_huge then skips the
    // memory comparison.
    std::optional<long> small_rss_;
    Judge judge_;
    std::size_t judged_ = 0; // runs whose dialogue was judged
    std::size_t not_tried_ = 0;
    std::vector<std::pair<std::size_t, std::string_view>> unset_; // no-number runs, their verdicts
};

double seconds_since(std::chrono::steady_clock::time_point start)
{
    // The steady clock does not jump when the system time is set, so the duration cannot come out
    // negative.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Why a run could not be started, from how it failed and what it said.
Problem start_error_problem(StartError error, const std::string& err)
{
    // Keeps the first line only. Without a newline find gives npos, and substr then takes the
    // whole text.
    const std::string why = err.substr(0, err.find('\n'));
    // Ours, not the program's: said as such.
    if (error == StartError::sandbox || error == StartError::no_resources) {
        const bool sandbox = error == StartError::sandbox;
        const std::string what =
            sandbox ? "sign-check-verify could not make the sandbox to run it in"
                    : "sign-check-verify had no process or memory left to start it";
        return Problem{sandbox ? "no sandbox" : "no resources",
                       what + " (the checker's trouble, not the program's)" +
                           (why.empty() ? "." : ": " + why)};
    }
    // Any error not named here falls through to the general "cannot be run".
    const char* brief = error == StartError::not_found             ? "not found"
                        : error == StartError::not_executable      ? "not executable"
                        : error == StartError::not_a_program       ? "not a program"
                        : error == StartError::interpreter_missing ? "interpreter missing"
                                                                   : "cannot be run";
    return Problem{brief, why.empty() ? "It cannot be started." : why};
}

// Why the program cannot be run, if a run found that it cannot.
std::optional<Problem> start_problem(const std::vector<Outcome>& outcomes)
{
    // The first outcome with trouble decides. Within one outcome, the checker's own failure is
    // looked at before the start error.
    for (const Outcome& outcome : outcomes) {
        if (!outcome.failure.empty()) {
            return Problem{"cannot be run",
                           "sign-check-verify could not run it: " + outcome.failure};
        }
        if (outcome.exit.start_error != StartError::none) {
            return start_error_problem(outcome.exit.start_error, outcome.err);
        }
    }
    return std::nullopt;
}

} // namespace

Report check_program(const std::string& program, const Options& options)
{
    const auto started = std::chrono::steady_clock::now();
    Report report;
    report.program = program;
    // The launcher can already find a problem by itself, in which case nothing is planned or run.
    const Launcher launcher(program, options);
    std::optional<Problem> problem = launcher.problem();
    if (!problem) {
        for (const auto& info : checks()) {
            // Checks that do not apply, strict ones not asked for or POSIX ones elsewhere, go into
            // neither list. The skipped list holds only those the user left out.
            if ((!info.strict || options.strict) && (!info.posix_only || posix_checks)) {
                (wanted(options, info.name) ? report.checks_run : report.skipped)
                    .emplace_back(info.name);
            }
        }
        // Lets the planner ask which checks are on. It looks into report.checks_run, so that list
        // must be complete before the probes are planned.
        const auto runs = [&report](const char* check) {
            return std::find(report.checks_run.begin(), report.checks_run.end(),
                             std::string(check)) != report.checks_run.end();
        };
        const std::vector<Probe> probes = plan_probes(options, runs);
        const std::vector<Outcome> outcomes = run_probes(launcher, probes, options, stuck_after);
        // Comes before any judging: if the program could not be started, findings about its output
        // would be about a program that did not run.
        problem = start_problem(outcomes);
        if (!problem) {
            report.findings = Session(options, probes, outcomes).judge_all();
            report.result = report.findings.empty() ? Result::pass : Result::fail;
        }
    }
    if (problem) {
        report.result = Result::error;
        // With an error no check has given a result, so both lists are emptied and the one finding
        // carries the problem. It is put in directly, not through Judge, which would need its name
        // in checks().
        report.checks_run.clear();
        report.skipped.clear();
        report.findings = {make("run", problem->brief, problem->message)};
    }
    // Set on every path, so a report of an error has its time too; it covers the launcher, the
    // runs and the judging.
    report.seconds = seconds_since(started);
    return report;
}

} // namespace sign_check::verify
