// The whole output and the exit status for one answer given through a pipe,
// followed by end of input.

#include "child_process.hpp"
#include "dialogue.hpp"
#include "dialogue_table.hpp"

#include <gtest/gtest.h>
#include <string>

namespace sign_check {
namespace {

// sign-check starts num at 0, so input with no number gets the zero verdict
// too: the table says so for every input.
class Dialogue : public ::testing::TestWithParam<Case> {};

TEST_P(Dialogue, WritesTitlePromptAndOneVerdict)
{
    const RunResult result = run(program(), GetParam().input, test_limits());
    EXPECT_EQ(result.out, dialogue(GetParam().verdict));
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(exited_with_0(result.exit));
}

INSTANTIATE_TEST_SUITE_P(Answers, Dialogue, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
} // namespace sign_check
