/*
 * Checks how a telegram's text is made ready for the line: capitals, uniform line ends and lines
 * broken to the carriage width. prepareTelegram() either returns the whole text or, if even one
 * character cannot be sent, an empty text and the list of bad ones, which describeBadCharacters()
 * puts into words. Width is counted in characters throughout.
 */
#include "host/calls/telegram_text.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace host::calls {
namespace {

struct Case {
    const char* what;
    std::string in;
    std::string out;
};

// GoogleTest finds this by the namespace of Case and uses it to show the parameter by its
// description.
void PrintTo(const Case& c, std::ostream* out) { *out << c.what; }

class TelegramLines : public ::testing::TestWithParam<Case> {};

TEST_P(TelegramLines, BecomeWhatTheStationTypes) {
    const Case& c = GetParam();
    // A width of 20 keeps the cases short enough to count by eye.
    const PreparedTelegram t = prepareTelegram(c.in, 20);
    ASSERT_TRUE(t.ok()) << c.what << ": " << describeBadCharacters(t.bad);
    EXPECT_EQ(t.text, c.out) << c.what;
}

// Example of a break: "ONE TWO THREE FOUR" has 18 characters and " FIVE" would make it 23, so the
// line ends before FIVE and the blank is dropped. The generated names use the index because test
// names may hold no blanks or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Carriage, TelegramLines,
    ::testing::Values(
        Case{"small letters go as capitals", "zczc de moskwa\nпривет ёлка\n", "ZCZC DE MOSKWA\nПРИВЕТ ЁЛКА\n"},
        Case{"CR LF and CR are line ends; a byte order mark is dropped", "\xEF\xBB\xBF" "a\r\nb\rc", "A\nB\nC"},
        Case{"a line that fits stays", "12345678901234567890\n", "12345678901234567890\n"},
        Case{"broken at the last blank that fits", "ONE TWO THREE FOUR FIVE SIX SEVEN\n", "ONE TWO THREE FOUR\nFIVE SIX SEVEN\n"},
        Case{"a blank right after the width", "12345678901234567890 NEXT", "12345678901234567890\nNEXT"},
        Case{"blanks at the break are dropped", "ONE TWO THREE FOUR     FIVE", "ONE TWO THREE FOUR\nFIVE"},
        Case{"a word longer than the carriage is cut at the width", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789XYZ\n",
             "ABCDEFGHIJKLMNOPQRST\nUVWXYZ0123456789XYZ\n"},
        Case{"a long word after a short one: broken at the blank, then cut", "AB CDEFGHIJKLMNOPQRSTUVWXYZ",
             "AB\nCDEFGHIJKLMNOPQRSTUV\nWXYZ"},
        Case{"blanks at a line's end print nothing", "A   \n                         \nB", "A\n\nB"},
        Case{"Cyrillic counts characters, not bytes", "ЖЖЖЖЖЖЖЖЖЖ ЖЖЖЖЖЖЖЖЖ ЖЖЖ", "ЖЖЖЖЖЖЖЖЖЖ ЖЖЖЖЖЖЖЖЖ\nЖЖЖ"},
        Case{"figures and punctuation the code carries", "4 + 5 = 9? (Ч'Ъ), -/.:\n", "4 + 5 = 9? (Ч'Ъ),\n-/.:\n"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(TelegramText, TheDefaultCarriageIsSixtyNine) {
    const std::string line(69, 'A');
    EXPECT_EQ(prepareTelegram(line + "\n").text, line + "\n");
    const PreparedTelegram longer = prepareTelegram(line + " B");
    EXPECT_EQ(longer.text, line + "\nB");
    EXPECT_EQ(longer.linesBroken, 1u);
}

TEST(TelegramText, AVeryLongLineIsBrokenAllTheWayAndLosesNoWord) {
    std::string words;
    for (int i = 0; i < 100000; ++i) words += "W" + std::to_string(i % 1000) + " ";
    const PreparedTelegram t = prepareTelegram(words);
    ASSERT_TRUE(t.ok());
    std::string rejoined;
    std::size_t from = 0;
    while (from < t.text.size()) {
        const auto end = std::min(t.text.find('\n', from), t.text.size());
        ASSERT_LE(end - from, CARRIAGE_WIDTH);
        // The longest word has 4 characters, so with its blank it still fits after 64; a broken
        // line therefore has at least 65. The last line is exempt, as it ends where the words do.
        if (end < t.text.size()) {
            ASSERT_GT(end - from, CARRIAGE_WIDTH - 6) << "each line is filled up to the last word that fits";
        }
        // Puts back the blank that was dropped at the break, and after the last line the one that
        // ended the input.
        rejoined += t.text.substr(from, end - from) + " ";
        from = end + 1;
    }
    EXPECT_EQ(rejoined, words);
    // The input has no line ends of its own, so each one in the result is a counted break.
    EXPECT_EQ(t.linesBroken + 1, std::size_t(std::count(t.text.begin(), t.text.end(), '\n') + 1));
}

TEST(TelegramText, NamesEveryCharacterTheCodeCannotCarryWithLineAndColumn) {
    // Columns count characters from 1: in "price 5€ @home" the euro sign is 8 and the @ is 10,
    // although the euro sign takes three bytes.
    const PreparedTelegram t = prepareTelegram("GOOD LINE\nprice 5€ @home\n\ttab\n\xFFok", 69);
    EXPECT_FALSE(t.ok());
    EXPECT_EQ(t.text, "") << "nothing to send";
    ASSERT_EQ(t.bad.size(), 4u);
    EXPECT_EQ(describeBadCharacters(t.bad), "line 2, column 8: '€' (U+20AC); line 2, column 10: '@' (U+0040); "
                                            "line 3, column 1: (U+0009); line 4, column 1: a byte that is not UTF-8");
    // The second argument limits how many are spelled out; the remaining two of the four are only
    // counted.
    EXPECT_EQ(describeBadCharacters(t.bad, 2), "line 2, column 8: '€' (U+20AC); line 2, column 10: '@' (U+0040); and 2 more");
}

}  // namespace
}  // namespace host::calls
