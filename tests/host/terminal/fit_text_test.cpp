/*
 * Checks fitText against a table of texts, each with its width, its number of rows and the exact
 * rows expected back.
 */
#include "host/terminal/fit_text.h"

#include <gtest/gtest.h>

namespace host::terminal {
namespace {

TEST(FitText, TextIsBrokenAtBlanksAndCutWithAnEllipsis) {
    struct Case {
        std::string text;
        int columns, rows;
        std::vector<std::string> expected;
    };
    // The ellipsis counts as a column: "eleven char" has 11 characters, so 9 of them and the
    // ellipsis fill the 10.
    const Case cases[] = {
        {"", 10, 1, {""}},
        {"short", 10, 2, {"short"}},
        {"exactly 10", 10, 1, {"exactly 10"}},
        {"eleven char", 10, 1, {"eleven ch…"}},
        {"two words here", 10, 2, {"two words", "here"}},
        {"breaks   at blanks", 10, 2, {"breaks", "at blanks"}},
        {"averyveryverylongword and more", 10, 2, {"averyveryv", "erylongwo…"}},
        {"Длинное сообщение", 10, 1, {"Длинное с…"}},  // characters, not bytes
        {"one two three four five six", 10, 2, {"one two", "three fou…"}},
    };
    for (const Case& c : cases) EXPECT_EQ(fitText(c.text, c.columns, c.rows), c.expected) << c.text;
}

}  // namespace
}  // namespace host::terminal
