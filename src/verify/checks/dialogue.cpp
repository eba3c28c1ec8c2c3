// dialogue: the whole dialogue, byte for byte, for every input of the table
// given through a pipe, then end of input.  A wrong title or prompt is
// reported once, by this check, whichever run shows it.

#include "check.hpp"

namespace sign_check::verify {
namespace {

std::vector<Run> plan(const Options& /*options*/, const Wanted& /*wanted*/)
{
    std::vector<Run> runs;
    for (const Case& c : cases()) {
        if (!c.no_number) {
            Run planned = piped(name::dialogue, std::string(c.input));
            planned.verdict = c.verdict;
            planned.given_end = true;
            runs.push_back(planned);
        }
    }
    return runs;
}

void judge(const Runs& runs, Judge& judge)
{
    for (const std::size_t i : runs.of(name::dialogue)) {
        judge_piped(runs, i, judge, name::dialogue, true);
    }
}

// Whether every run had the title or prompt wrong.
void finish(const Runs& /*runs*/, Judge& judge)
{
    for (Finding* finding : judge.with_key(fixed_texts_key)) {
        if (finding->runs == judge.dialogues()) {
            finding->message += " It is so in every run; each verdict is still judged on its own.";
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
