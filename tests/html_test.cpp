// The HTML writer as a table: what a learner's bytes become in a page.

#include "html.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace sign_check::verify {
namespace {

struct Escaped {
    std::string bytes;
    std::string html;
};

TEST(Html, Escape)
{
    // clang-format off
    const std::vector<Escaped> cases = {
        {"plain text", "plain text"},
        {"<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        {"a & \"b\"", "a &amp; &quot;b&quot;"},
        {"\x1b[31mred", "\\x1B[31mred"},
        {"line\nnext\r\tend", R"(line\nnext\r\tend)"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},          // UTF-8 as it is
        {"bad \xFF\xC3", "bad \\xFF\\xC3"},       // not UTF-8: each byte shown
        {"c1 \xC2\x9B", "c1 \\xC2\\x9B"},         // a C1 control, never raw
    };
    // clang-format on
    for (const Escaped& c : cases) {
        EXPECT_EQ(html_escape(c.bytes), c.html) << c.bytes;
    }
}

struct Marked {
    std::string bytes;
    std::string other;
    std::string html;
};

TEST(Html, ShownWithTheFirstDifferenceMarked)
{
    // clang-format off
    const std::vector<Marked> cases = {
        {"same", "same", "same"},
        {"a b\n", "a b\n", "a\xC2\xB7" "b\\n\n"},
        {"positive\n", "negative\n", "<mark>p</mark>ositive\\n\n"},
        {"Zero<\n", "Zero.\n", "Zero<mark>&lt;</mark>\\n\n"},
        {"is zero", "is zero.\n", "is\xC2\xB7zero<mark>(end)</mark>"},
        {"is zero.\n!", "is zero.\n", "is\xC2\xB7zero.\\n\n<mark>!</mark>"},
        {"\x1b[2J", "", "<mark>\\x1B</mark>[2J"},
        {"\"'&", "\"'&", "\\&quot;&#39;&amp;"},
    };
    // clang-format on
    for (const Marked& c : cases) {
        EXPECT_EQ(html_shown(c.bytes, c.other), c.html) << c.bytes;
    }
    // A long text is cut to a window around the difference, and says so.
    const std::string long_text(10000, 'x');
    const std::string shown = html_shown(long_text + "y", long_text + "z");
    EXPECT_EQ(shown.rfind("...", 0), 0U);
    EXPECT_NE(shown.find("<mark>y</mark>"), std::string::npos);
    EXPECT_LT(shown.size(), 1000U);
}

} // namespace
} // namespace sign_check::verify
