// dialogue: the whole dialogue, byte for byte, for every input of the table
// given through a pipe, then end of input.  A wrong title or prompt is
// reported once, by this check, whichever run shows it.

#include "check.hpp"

#include <string>
#include <vector>

namespace sign_check::verify {
namespace {

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    std::vector<Run> runs;
    for (const Case& c : cases()) {
        if (!c.no_number) {
            Run planned = piped(name::dialogue, std::string(c.input));
            planned.verdict = c.verdict;
            planned.group = c.group;
            planned.given_end = true;
            runs.push_back(planned);
        }
    }
    return runs;
}

// The key of the runs that gave no dialogue in time.
constexpr const char* unanswered_key = "dialogue:unanswered";

void judge(const Runs& runs, Judge& judge)
{
    std::vector<std::size_t> unanswered;
    for (const std::size_t i : runs.of(name::dialogue)) {
        judge_piped(runs, i, judge, name::dialogue, true);
        if (runs.outcome(i).stopped()) {
            unanswered.push_back(i);
        }
    }
    // A run stopped at its deadline (the bounded check's finding), or left
    // out once the program was found stuck, gave no right dialogue either:
    // it is wrong in its group.
    const std::vector<std::size_t> left_out = runs.left_out(name::dialogue);
    unanswered.insert(unanswered.end(), left_out.begin(), left_out.end());
    for (const std::size_t i : unanswered) {
        Finding finding = make(name::dialogue, "no verdict in time", "");
        finding.groups = {runs.run(i).group};
        judge.add({unanswered_key, finding}, runs.run(i), runs.outcome(i));
    }
}

std::string listed(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// How many runs gave no dialogue in time, and whether every run had the
// title or prompt wrong.  A program that writes no verdict in any run earns
// none of the dialogue's points, whatever its texts.
void finish(const Runs& runs, Judge& judge)
{
    for (Finding* finding : judge.with_key(unanswered_key)) {
        finding->message = "It gives no dialogue in time for " + std::to_string(finding->runs) +
                           " of the table's inputs (stopped at the deadline, or not tried once "
                           "it was found stuck); each counts as wrong in its group: " +
                           listed(finding->groups) + ".";
    }
    for (Finding* finding : judge.with_key(fixed_texts_key)) {
        if (finding->runs == judge.dialogues()) {
            finding->message += " It is so in every run; each verdict is still judged on its own.";
        }
    }
    if (runs.answered()) {
        return;
    }
    bool said = false;
    for (Finding* finding : judge.with_key(std::string(name::dialogue) + ":")) {
        finding->groups.clear();
        if (!said) {
            finding->message += " It writes no verdict in any run, so it earns none of the "
                                "dialogue's points.";
            said = true;
        }
    }
}

} // namespace

extern const Check dialogue_check = {
    name::dialogue,
    "the whole dialogue, byte for byte, for every input of the table",
    45,
    false,
    false,
    plan,
    judge,
    finish,
};

} // namespace sign_check::verify
