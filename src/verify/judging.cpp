#include "check.hpp"

#include "dialogue_table.hpp"
#include "report.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace sign_check::verify {
namespace {

// Its head and its tail: where a traceback says what went wrong, and the
// exception it ends with.
std::string head_and_tail(const std::string& err)
{
    // Up to 4096 bytes are kept whole; of 5000, the first 2048 and the last 2048 stay, with a note
    // that 904 are left out between them.
    constexpr std::size_t kept = 2048;
    if (err.size() <= 2 * kept) {
        return err;
    }
    return err.substr(0, kept) + "\n[" + std::to_string(err.size() - 2 * kept) +
           " bytes left out]\n" + err.substr(err.size() - kept);
}

// A hint for a wrong verdict on a number that an int reads only in part,
// up to its point or to the x of 0x, and a double reads whole (0x1F too,
// with libc++): the program reads it as something other than an int.
std::string fraction_hint(std::string_view input)
{
    if (input.find('.') == std::string_view::npos && input.find("0x") == std::string_view::npos) {
        return {};
    }
    return "The number is read as an int, which stops at the point or at the x of 0x: 3.9 is 3, "
           "-0.5 is 0 and 0x1F is 0. Is num a double or a float?";
}

// The length of the terminal's escape sequence (ESC [, its parameters, a
// final byte) that begins at at, or 0.
std::size_t escape_at(const std::string& out, std::size_t at)
{
    if (out.compare(at, 2, "\x1B[") != 0) {
        return 0;
    }
    std::size_t end = at + 2;
    while (end < out.size() && out[end] >= 0x20 && out[end] <= 0x3F) {
        ++end; // parameters and intermediate bytes
    }
    return end < out.size() && out[end] >= 0x40 && out[end] <= 0x7E ? end + 1 - at : 0;
}

// Where the escape sequences that end just at at begin (at, if none do).
std::size_t escapes_before(const std::string& out, std::size_t at)
{
    constexpr std::size_t longest = 16;
    for (bool found = true; found;) {
        found = false;
        for (std::size_t k = at; k > 0 && at - k < longest; --k) {
            if (escape_at(out, k - 1) == at - (k - 1)) {
                at = k - 1;
                found = true;
                break;
            }
        }
    }
    return at;
}

// The escape sequences that begin just at at, as written.
std::string escapes_after(const std::string& out, std::size_t at)
{
    std::size_t end = at;
    for (std::size_t length = escape_at(out, end); length > 0; length = escape_at(out, end)) {
        end += length;
    }
    return out.substr(at, end - at);
}

// What went wrong with how a run ended, if anything.
std::optional<Fault> judge_ending(const Outcome& outcome, const char* check)
{
    const Exit& exit = outcome.exit;
    if (outcome.stopped() || outcome.cut) {
        return std::nullopt; // judged as a run that did not end, or cut before it did
    }
    if (exit.folder_full) {
        return std::nullopt; // judged as a run that writes files
    }
    if (exit.exited && exit.status == 0) {
        return std::nullopt;
    }
    if (exit.exited) {
        return Fault{
            std::string(check) + ":status:" + std::to_string(exit.status),
            make(check, "exit status " + std::to_string(exit.status),
                 "It ends with exit status " + std::to_string(exit.status) + " instead of 0.")};
    }
    return Fault{std::string(check) + ":signal:" + std::to_string(exit.signal),
                 make(check, "crashes", "It is ended by " + describe_ending(outcome) + ".")};
}

// The piece of output that a program writes over and over, if it ends so,
// as it shows first.
std::string repeated_tail(const std::string& out)
{
    // Tries the shortest period first, so that "Hi\nababab" gives "ab" and not a longer multiple
    // of it. For each period, start moves back while every byte equals the one a period later;
    // three copies or more at the end count as repeating. Here period 2 reaches back to index 3,
    // which leaves 6 bytes, just enough.
    constexpr std::size_t longest = 200;
    for (std::size_t period = 1; period <= longest && 3 * period <= out.size(); ++period) {
        std::size_t start = out.size() - period;
        while (start > 0 && out[start - 1] == out[start - 1 + period]) {
            --start;
        }
        if (out.size() - start >= 3 * period) {
            // Begin where a line or a sentence begins, if one does.
            for (std::size_t at = start + 1; at < start + period; ++at) {
                // Any slice one period long holds the same cycle, so the piece may be turned to
                // begin at a better place: "b? ab? ab? a" has period 4 and gives "ab? " rather
                // than "b? a".
                if (out[at - 1] == '\n' ||
                    (at >= 2 && out[at - 1] == ' ' &&
                     std::string_view(":?.!").find(out[at - 2]) != std::string_view::npos)) {
                    return out.substr(at, period);
                }
            }
            return out.substr(start, period);
        }
    }
    return {};
}

// What every run must keep to, however it was run.
void judge_common(Judge& judge, const Run& probe, const Outcome& outcome, const char* check)
{
    if (!outcome.err.empty()) {
        judge.add({std::string(check) + ":stderr",
                   make(check, "writes to standard error",
                        "It writes to standard error, which should stay empty.")},
                  probe, outcome);
    }
    if (outcome.exit.folder_full || !outcome.files_left.empty()) {
        // A few names are enough to say which.
        constexpr std::size_t named = 10;
        std::string names;
        for (std::size_t i = 0; i < std::min(named, outcome.files_left.size()); ++i) {
            names += (i == 0 ? "" : ", ") + outcome.files_left[i];
        }
        if (outcome.files_left.size() > named) {
            names += " and " + std::to_string(outcome.files_left.size() - named) + " more";
        }
        judge.add(
            {"files", make(check, "writes files",
                           outcome.exit.folder_full
                               ? "It puts more in its working directory than a run "
                                 "may keep there (" +
                                     std::to_string(files_a_folder) + " files, and their size)."
                               : "It leaves files in its working directory: " + names + ".")},
            probe, outcome);
    }
    if (outcome.left_processes) {
        judge.add(
            {"processes", make(name::quiet, "leaves a process behind",
                               "It leaves a process running after it has ended; it was stopped.")},
            probe, outcome);
    }
}

// The lines that a program writes in place of a verdict: none of the
// three, written in every run that is due that verdict and in no other.
// Its decision is then right, and only its wording is wrong.
std::map<std::string_view, std::string> find_stand_ins(const Runs& runs)
{
    std::map<std::string_view, std::set<std::string>> written; // by the verdict due
    std::map<std::string, std::set<std::string_view>> due;     // by the line written
    for (const std::size_t i : runs.of(name::dialogue)) {
        if (!runs.outcome(i).stopped()) {
            const std::string line = line_after_greeting(runs.outcome(i).out, runs.greeting());
            written[runs.run(i).verdict].insert(line);
            due[line].insert(runs.run(i).verdict);
        }
    }
    std::map<std::string_view, std::string> found;
    for (const auto& [verdict, lines] : written) {
        const std::string& line = *lines.begin();
        if (lines.size() == 1 && !line.empty() && due[line].size() == 1 &&
            find_verdict(line).count == 0) {
            found.emplace(verdict, line);
        }
    }
    return found;
}

} // namespace

// The greeting is the title and the prompt together. It reads title, so title must also be
// declared before greeting in the class: members are initialised in the order of declaration, not
// of this list.
Texts::Texts(const std::string& end)
    : title(as_written(sign_check::title, end)), greeting(title + as_written(prompt, end)),
      line_end(end)
{
}

std::string Texts::verdict(std::string_view v) const
{
    return as_written(v, line_end);
}

Runs::Runs(const Options& options, const std::vector<Run>& runs,
           const std::vector<Outcome>& outcomes, Streams streams)
    : options_(options), runs_(runs), outcomes_(outcomes), texts_(options.line_end),
      streams_(streams), greeting_(texts_.greeting)
{
    bool found = false;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        not_tried_ += outcomes[i].not_run ? 1U : 0U;
        if (!found && runs[i].given_end && !runs[i].verdict.empty() && !outcomes[i].not_run) {
            const Found verdict = find_verdict(outcomes[i].out);
            if (verdict.count > 0 && verdict.position > 0) {
                greeting_ =
                    outcomes[i].out.substr(0, escapes_before(outcomes[i].out, verdict.position));
                found = true;
            }
        }
    }
    stand_ins_ = find_stand_ins(*this);
}

std::vector<std::size_t> Runs::planned_by(const char* check, bool made) const
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (outcomes_[i].not_run != made && std::string_view(runs_[i].check) == check) {
            found.push_back(i);
        }
    }
    return found;
}

bool Runs::answered() const
{
    const std::vector<std::size_t> made = all();
    return !stand_ins_.empty() || std::any_of(made.begin(), made.end(), [this](std::size_t i) {
        return find_verdict(outcomes_[i].out).count > 0;
    });
}

std::vector<std::size_t> Runs::all() const
{
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        if (!outcomes_[i].not_run) {
            found.push_back(i);
        }
    }
    return found;
}

void Judge::add(Fault fault, const Run& planned, const Outcome& outcome)
{
    const auto found = faults_.find(fault.key);
    if (found != faults_.end()) {
        ++found->second.runs;
        // A hint that another run of the finding refutes, as 0's run does
        // one that 0.5's earns, is given to none of them.
        if (fault.shows_cause) {
            std::string& hint = found->second.hint;
            if (causes_seen_.insert(found->first).second) {
                hint = std::move(fault.finding.hint);
            } else if (hint != fault.finding.hint) {
                hint.clear();
            }
        }
        std::vector<std::string>& costs = found->second.groups;
        for (std::string& group : fault.finding.groups) {
            if (std::find(costs.begin(), costs.end(), group) == costs.end()) {
                costs.push_back(std::move(group));
            }
        }
        return;
    }
    Finding& finding = fault.finding;
    if (fault.shows_cause) {
        causes_seen_.insert(fault.key);
    } else {
        finding.hint.clear();
    }
    if (!finding.input) {
        finding.input = planned.shown;
    }
    finding.ending = describe_ending(outcome);
    finding.err = head_and_tail(outcome.err);
    order_.push_back(fault.key);
    faults_.emplace(std::move(fault.key), std::move(finding));
}

std::vector<Finding*> Judge::with_key(std::string_view prefix)
{
    // Hands out pointers into faults_, so that a caller can change findings already recorded. A
    // prefix such as verdict_key reaches every pair of expected and given verdict.
    std::vector<Finding*> found;
    for (auto& [key, finding] : faults_) {
        if (key.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(&finding);
        }
    }
    return found;
}

std::vector<Finding> Judge::findings(const std::vector<std::string>& order) const
{
    // Sorted by the order of the checks, and within a check by first sight. A finding whose check
    // is not named in order does not come out at all.
    std::vector<Finding> all;
    for (const std::string& check : order) {
        for (const std::string& key : order_) {
            const Finding& finding = faults_.at(key);
            if (finding.check == check) {
                all.push_back(finding);
            }
        }
    }
    return all;
}

std::string text_of(std::string_view verdict)
{
    // The verdict without its line end.
    return std::string(verdict.substr(0, verdict.size() - 1));
}

Found find_verdict(const std::string& out)
{
    // Looks for the verdict texts without their line ends, so that a line cut short or ended
    // wrongly is still found. count takes in every occurrence of every verdict, while verdict and
    // position are those of the earliest; with none, position stays npos.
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

std::string verdict_name(std::string_view verdict)
{
    if (verdict == negative) {
        return "negative";
    }
    // Whatever is neither negative nor zero is called positive, so an empty verdict must not come
    // here.
    return verdict == zero ? "zero" : "positive";
}

Finding make(const char* check, std::string brief, std::string message,
             std::optional<std::string> expected, std::optional<std::string> actual)
{
    // The input, the ending and the standard error are left for Judge::add to fill in from the
    // run.
    Finding finding;
    finding.check = check;
    finding.brief = std::move(brief);
    finding.message = std::move(message);
    finding.expected = std::move(expected);
    finding.actual = std::move(actual);
    return finding;
}

namespace {

// Escape codes written just around the verdict's text, as a fault of the
// texts, taken out of the output so that the rest is judged as it would be
// without them.
void take_escapes(std::string& out, Found& found, const Texts& texts, std::vector<Fault>& faults)
{
    if (found.count != 1) {
        return;
    }
    const std::size_t begin = escapes_before(out, found.position);
    const std::size_t text_end = found.position + text_of(found.verdict).size();
    const std::string before = out.substr(begin, found.position - begin);
    const std::string after = escapes_after(out, text_end);
    if (before.empty() && after.empty()) {
        return;
    }
    const std::string what =
        after.empty() ? "begins the verdict with the escape codes " + quoted(before)
        : before.empty()
            ? "ends the verdict with the escape codes " + quoted(after)
            : "wraps the verdict in escape codes " + quoted(before) + " ... " + quoted(after);
    Finding finding = make(name::dialogue, "verdict in escape codes",
                           "It " + what +
                               ", which a pipe or a file keeps as they are: the verdict line is "
                               "written with no codes.");
    finding.expected = texts.verdict(found.verdict);
    finding.actual = out.substr(begin);
    finding.groups = {texts_group};
    out.erase(text_end, after.size());
    out.erase(begin, before.size());
    faults.push_back({"escapes:" + before + "|" + after, finding});
    found = find_verdict(out);
}

// The line after the greeting, or after the greeting as this program writes
// it where that is wrong.
std::string line_written(const std::string& out, const std::string& greeting,
                         const std::string& own_greeting)
{
    const std::string line = line_after_greeting(out, greeting);
    return line.empty() ? line_after_greeting(out, own_greeting) : line;
}

} // namespace

std::vector<Fault> judge_dialogue(std::string out, std::string_view verdict, const Texts& texts,
                                  const std::string& own_greeting, const char* check,
                                  bool judge_decision)
{
    std::vector<Fault> faults;
    const std::string verdict_line = texts.verdict(verdict);
    if (out == texts.greeting + verdict_line) {
        return faults;
    }
    Found found = find_verdict(out);
    take_escapes(out, found, texts, faults);
    if (!faults.empty() && out == texts.greeting + verdict_line) {
        return faults;
    }
    // The fixed texts, judged apart from the decision.  With no verdict text
    // in the output, the greeting is what comes first: a misspelt verdict is
    // not a wrong prompt.
    const bool title_right = out.compare(0, texts.title.size(), texts.title) == 0;
    const bool greeting_right = out.compare(0, texts.greeting.size(), texts.greeting) == 0;
    const std::size_t greeting_end = found.position != std::string::npos ? found.position
                                     : greeting_right                    ? texts.greeting.size()
                                                                         : out.size();
    if (!title_right || !greeting_right || greeting_end != texts.greeting.size()) {
        const char* what = !title_right ? "title" : "prompt";
        Finding finding =
            make(name::dialogue, std::string("wrong ") + what,
                 std::string("The ") + what + " is not written exactly as it should be.");
        finding.expected = texts.greeting;
        finding.actual = out.substr(0, greeting_end);
        finding.groups = {texts_group};
        faults.push_back({std::string(fixed_texts_key) + what + ":" + *finding.actual, finding});
    }

    if (found.verdict.empty()) {
        const std::string line = line_written(out, texts.greeting, own_greeting);
        Finding finding = make(check, "no verdict line",
                               line.empty() ? "It writes none of the three verdict lines."
                                            : "It writes the verdict " + quoted(line) +
                                                  ", which is none of the three.");
        finding.expected = texts.greeting + verdict_line;
        finding.actual = out;
        faults.push_back({std::string(check) + ":no-verdict:" + line, finding});
        return faults;
    }
    if (judge_decision && found.verdict != verdict) {
        Finding finding = make(check, "wrong verdict",
                               "It answers \"" + text_of(found.verdict) +
                                   "\" where the number is " + verdict_name(verdict) + ".",
                               verdict_line, out.substr(found.position));
        faults.push_back(
            {std::string(verdict_key) + verdict_name(verdict) + ":" + verdict_name(found.verdict),
             finding});
        return faults;
    }
    const std::string tail = out.substr(found.position);
    const std::string found_line = texts.verdict(found.verdict);
    if (tail == found_line) {
        return faults;
    }
    Finding finding = make(name::dialogue, "", "", found_line, tail);
    finding.groups = {texts_group};
    std::string key;
    if (found.count > 1) {
        finding.brief = "more than one verdict";
        finding.message = "It writes more than one verdict line.";
        finding.groups.clear(); // a decision not made: the input's group
        key = "more-verdicts";
    } else if (found_line.compare(0, tail.size(), tail) == 0) {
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
        key = "after:" + tail.substr(found_line.size());
    } else {
        finding.brief = "wrong verdict line";
        finding.message = "The verdict line is not written exactly as it should be.";
        key = "line:" + tail;
    }
    faults.push_back({key, finding});
    return faults;
}

std::optional<Fault> judge_stopped(const Outcome& outcome, const Options& options,
                                   const std::string& given)
{
    if (!outcome.stopped()) {
        return std::nullopt;
    }
    const std::string seconds = format_seconds(options.timeout);
    // The cap on output is asked before the deadline: a program that floods its output is told so,
    // with the repeated piece if there is one, rather than merely that it did not end.
    if (outcome.output_capped) {
        const bool on_errors = outcome.exit.overflowed == Stream::errors;
        const std::string piece = repeated_tail(on_errors ? outcome.err : outcome.out);
        const std::string where = on_errors ? " on standard error" : "";
        Finding finding =
            make(name::bounded, "keeps writing",
                 (piece.empty() ? "It kept writing" : "It kept writing '" + piece + "'") + where +
                     " " + given + "; stopped after " + cap_text() + ".");
        // Programs caught repeating different pieces in different runs get a finding for each;
        // with no piece found, the key is the same for all.
        return Fault{"bounded:cap:" + piece, finding};
    }
    return Fault{"bounded:time",
                 make(name::bounded, "does not end",
                      "It was still running " + seconds + " " + given + ", so it was stopped.")};
}

std::string line_after_greeting(const std::string& out, const std::string& greeting)
{
    if (out.compare(0, greeting.size(), greeting) != 0) {
        return {};
    }
    const std::size_t end = out.find('\n', greeting.size());
    return out.substr(greeting.size(), end == std::string::npos ? end : end + 1 - greeting.size());
}

std::string as_meant(const Runs& runs, const std::string& out, const std::string& greeting,
                     std::string_view* meant)
{
    const std::string line = line_after_greeting(out, greeting);
    for (const auto& [verdict, stand_in] : runs.stand_ins()) {
        if (line == stand_in && find_verdict(out).count == 0) {
            if (meant != nullptr) {
                *meant = verdict;
            }
            std::string put_right = out;
            return put_right.replace(greeting.size(), stand_in.size(),
                                     runs.texts().verdict(verdict));
        }
    }
    return out;
}

std::string_view judge_piped(const Runs& runs, std::size_t i, Judge& judge, const char* check,
                             bool decided)
{
    const Run& planned = runs.run(i);
    const Outcome& outcome = runs.outcome(i);
    if (outcome.stopped()) {
        return {}; // the bounded check's
    }
    std::string_view meant;
    const std::string out = as_meant(runs, outcome.out, runs.greeting(), &meant);
    // cppcheck-suppress knownConditionTrueFalse ; as_meant() sets it
    if (!meant.empty()) {
        const std::string& stand_in = runs.stand_ins().at(meant);
        Finding finding = make(name::dialogue, "misspelt verdict",
                               "It writes the verdict " + quoted(stand_in) + " where \"" +
                                   text_of(meant) + "\" is due, in every such run.",
                               runs.texts().verdict(meant), stand_in);
        finding.groups = {texts_group};
        judge.add({"misspelt:" + stand_in, finding}, planned, outcome);
    }
    const Found found = find_verdict(out);
    const std::string_view own = found.count == 1 ? found.verdict : std::string_view();
    judge.judged_dialogue();
    const std::string_view verdict = decided ? planned.verdict : own.empty() ? zero : own;
    for (Fault& fault :
         judge_dialogue(out, verdict, runs.texts(), runs.greeting(), check, decided)) {
        if (fault.key.compare(0, verdict_key.size(), verdict_key) == 0) {
            fault.finding.hint = fraction_hint(planned.input);
        }
        // A wrong decision costs the group of its input; the texts are
        // judged as one group of their own.
        if (fault.finding.check == name::dialogue && fault.finding.groups.empty()) {
            fault.finding.groups = {*planned.group != '\0' ? planned.group : texts_group};
        }
        judge.add(std::move(fault), planned, outcome);
    }
    return own;
}

void judge_basics(const Runs& runs, std::size_t i, Judge& judge, const char* exit_check,
                  const char* quiet_check)
{
    // A null name leaves out that half, for a caller whose run says nothing on it.
    if (exit_check != nullptr) {
        if (auto fault = judge_ending(runs.outcome(i), exit_check)) {
            judge.add(std::move(*fault), runs.run(i), runs.outcome(i));
        }
    }
    if (quiet_check != nullptr) {
        judge_common(judge, runs.run(i), runs.outcome(i), quiet_check);
    }
}

std::string quoted(const std::string& text)
{
    if (!text.empty() && text.front() == '(') {
        return text;
    }
    // How much a program that goes on writing has written by the time it is
    // stopped depends on the machine: past 1 KiB it is said to be longer,
    // so that every run says the same.
    constexpr std::size_t counted = 1024;
    if (text.size() <= counted) {
        return show_bytes(text, text).line;
    }
    const std::string head = text.substr(0, counted);
    std::string line = show_bytes(head, head).line; // cut, with its length after it
    return line.replace(line.rfind('('), std::string::npos, "(more than 1 KiB)");
}

bool waited_out(const Outcome& outcome)
{
    // A run stopped for writing too much did not wait, even if its time ran out too.
    return outcome.exit.timed_out && !outcome.output_capped;
}

std::string how_it_waited(const Outcome& outcome, const Options& options)
{
    return outcome.waits_for_input
               ? "waits to read more"
               : "was still running " + format_seconds(options.timeout) + " later";
}

Run piped(const char* check, std::string input, std::string shown)
{
    Run planned;
    planned.check = check;
    // With no text to show, the input itself is shown. It must be copied here, before the next
    // line moves it away.
    planned.shown = shown.empty() ? input : std::move(shown);
    planned.input = std::move(input);
    return planned;
}

Run typed(const char* check, const Typing& typing, const Options& options)
{
    Run planned;
    planned.check = check;
    planned.feed = Run::Feed::held_open;
    planned.input = std::string(typing.first);
    planned.then = std::string(typing.then);
    // The input is held open and not ended after the second part, so a program that reads to the
    // end of input keeps waiting.
    planned.end_after = false;
    planned.verdict = typing.verdict;
    // The size of the greeting in bytes, line ends included, so it differs between LF and CR LF.
    planned.greeting = Texts(options.line_end).greeting.size();
    planned.shown = planned.input + planned.then;
    return planned;
}

std::vector<Run> plan_memory(const char* check, const Huge& huge)
{
    // The same check gets two runs: one short line, to learn what the program needs in any case,
    // and the huge input, to be measured against it. The baseline has no verdict set, since
    // judge_memory does not look at its answer.
    Run baseline = piped(check, "42\n");
    baseline.strict = true;
    baseline.baseline = true;
    Run planned;
    planned.check = check;
    planned.strict = true;
    planned.feed = Run::Feed::huge;
    planned.input = std::string(huge.head);
    planned.unit = huge.unit;
    planned.size = huge.size;
    planned.then = std::string(huge.tail);
    planned.verdict = huge.verdict;
    planned.shown = huge.shown;
    return {baseline, planned};
}

void judge_memory(const Runs& runs, const char* check, Judge& judge)
{
    // Found in a pass of its own, so that the order of the two runs does not matter. A baseline
    // that was stopped or not made leaves this empty, and memory is then not judged.
    std::optional<long> small_rss;
    for (const std::size_t i : runs.of(check)) {
        if (runs.run(i).baseline && !runs.outcome(i).stopped()) {
            small_rss = runs.outcome(i).exit.max_rss_kib;
        }
    }
    for (const std::size_t i : runs.of(check)) {
        // Both runs must end well and stay quiet, the baseline too, so this comes before it is
        // skipped.
        judge_basics(runs, i, judge, check, check);
        const Run& planned = runs.run(i);
        const Outcome& outcome = runs.outcome(i);
        if (planned.baseline) {
            continue;
        }
        if (outcome.stopped()) {
            judge.add(
                {std::string(check) + ":stopped",
                 make(check, "too slow on a long input",
                      "It did not get through " + planned.shown + " in time, so it was stopped.")},
                planned, outcome);
            continue;
        }
        const Found found = find_verdict(outcome.out);
        if (found.count != 1 || found.verdict != planned.verdict) {
            Finding finding = make(check, "wrong verdict on a long input",
                                   "Given " + planned.shown + ", it does not answer \"" +
                                       text_of(planned.verdict) + "\".");
            finding.actual = outcome.out;
            judge.add({std::string(check) + ":verdict", finding}, planned, outcome);
            continue;
        }
        // The child's peak memory includes a few MiB of ours at the fork,
        // the same for both runs; a program that held the input would be
        // about 100 MiB over.
        constexpr long slack_kib = 4096;
        // Against a baseline of 3000 KiB, a peak of 7096 still passes and 7097 does not.
        if (small_rss && outcome.exit.max_rss_kib > *small_rss + slack_kib) {
            judge.add({std::string(check) + ":memory",
                       make(check, "memory grows with the input",
                            "Given " + planned.shown + ", its peak memory is " +
                                std::to_string(outcome.exit.max_rss_kib / 1024) + " MiB, against " +
                                std::to_string(*small_rss / 1024) +
                                " MiB for one short line: it holds the input in memory.")},
                      planned, outcome);
        }
    }
}

} // namespace sign_check::verify
