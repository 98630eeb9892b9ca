/*
 * Checks the escape sequences that turn a screen snapshot into a picture on a terminal. Most tests
 * feed the output of render to a fake terminal and then look at its cells, colours and cursor;
 * where the amount of output matters they inspect the string itself. The renderer remembers what
 * it last drew and returns only the difference, so each result depends on the earlier calls, and
 * the output has to be written to the same fake terminal in that order.
 */
#include "host/terminal/renderer.h"

#include <gtest/gtest.h>

#include "fake_terminal.h"

namespace host::terminal {
namespace {

constexpr TerminalSize FULL{80, 25};

// Each cell is two bytes, the character at an even index and its attribute right after it.
machine::ScreenSnapshot screenOf(uint8_t attribute) {
    machine::ScreenSnapshot s;
    for (int i = 0; i < machine::SCREEN_COLUMNS * machine::SCREEN_ROWS; ++i) {
        s.cells[i * 2] = ' ';
        s.cells[i * 2 + 1] = attribute;
    }
    return s;
}

// Row and column count from 0. With 80 columns, row 5 and column 30 start at byte (5 * 80 + 30) *
// 2 = 860. Nothing wraps or clips here, so the text has to fit within its row.
void put(machine::ScreenSnapshot& s, int row, int column, std::string_view text, uint8_t attribute) {
    for (char c : text) {
        s.cells[(row * machine::SCREEN_COLUMNS + column) * 2] = uint8_t(c);
        s.cells[(row * machine::SCREEN_COLUMNS + column) * 2 + 1] = attribute;
        ++column;
    }
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int count(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (std::size_t p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

TEST(TerminalRenderer, ColoursFollowTheAdapterPalette) {
    // The low four bits are the foreground and the high four the background. The adapter numbers
    // blue 1 and red 4 while SGR has them the other way round, so 0x1F gives 97 (white) on 44
    // (blue). The top bit makes the background bright instead of blinking: 0x9C gives 104.
    const struct {
        uint8_t attribute;
        const char* sgr;
    } cases[] = {
        {0x07, "37;40"}, {0x1F, "97;44"}, {0x30, "30;46"}, {0x70, "30;47"},
        {0x4E, "93;41"}, {0x25, "35;42"}, {0x08, "90;40"}, {0x9C, "91;104"}, {0xF0, "30;107"},
    };
    for (const auto& c : cases) EXPECT_EQ(sgrColours(c.attribute), c.sgr) << int(c.attribute);
}

TEST(TerminalRenderer, FirstPictureDrawsEveryCellThenOnlyChanges) {
    TerminalRenderer renderer;
    test::FakeTerminal term(80, 25);
    machine::ScreenSnapshot screen = screenOf(0x1F);
    put(screen, 0, 0, std::string(80, ' '), 0x30);
    put(screen, 5, 30, "HELLO", 0x70);
    // The bottom right corner, where a terminal may wrap or scroll after a write, has to be drawn
    // as well.
    screen.cells[(24 * 80 + 79) * 2] = 'Z';
    term.write(renderer.render(screen, FULL));
    EXPECT_FALSE(term.unknown);
    EXPECT_EQ(term.rowText(5).substr(30, 5), "HELLO");
    EXPECT_EQ(term.at(5, 30).sgr, "30;47");
    EXPECT_EQ(term.at(0, 10).sgr, "30;46");
    EXPECT_EQ(term.at(10, 10).sgr, "97;44");
    EXPECT_EQ(term.at(24, 79).ch, U'Z');

    // The same picture again: nothing to write.
    EXPECT_EQ(renderer.render(screen, FULL), "");

    // One cell changed: one cursor move and that character, nothing else of the screen.
    put(screen, 12, 40, "X", 0x1F);
    const std::string diff = renderer.render(screen, FULL);
    term.write(diff);
    EXPECT_EQ(term.at(12, 40).ch, U'X');
    EXPECT_EQ(count(diff, "X"), 1);
    // The limit leaves room for a cursor move, colours and the character, but not for redrawing
    // even one row of 80 cells.
    EXPECT_LT(diff.size(), 60u) << diff;

    // A run of neighbouring cells is written with a single cursor move.
    put(screen, 3, 1, "ABCDEF", 0x1F);
    const std::string run = renderer.render(screen, FULL);
    term.write(run);
    EXPECT_EQ(term.rowText(3).substr(1, 6), "ABCDEF");
    // Cursor moves count from 1, so row 3 and column 1 here are sent as "4;2H".
    EXPECT_EQ(count(run, ";2H"), 1) << run;  // row 4, column 2
    EXPECT_FALSE(term.unknown);
}

TEST(TerminalRenderer, CellsAreShownInTheAdapterEncoding) {
    TerminalRenderer renderer;
    test::FakeTerminal term(80, 25);
    machine::ScreenSnapshot screen = screenOf(0x07);
    screen.cells[0] = 0xB0;  // main: А; cp866: light shade
    screen.cells[2] = 0x80;  // cp866: А
    term.write(renderer.render(screen, FULL));
    EXPECT_EQ(term.at(0, 0).ch, encoding::toUnicode(0xB0, encoding::Encoding::Main));
    EXPECT_EQ(term.at(0, 0).ch, U'А');

    // No cell byte changes here, so comparing the cells alone would find nothing to draw; the
    // encoding has to be part of what the renderer compares.
    screen.altEncoding = true;  // the switch alone changes what every cell shows
    term.write(renderer.render(screen, FULL));
    EXPECT_EQ(term.at(0, 0).ch, U'░');
    EXPECT_EQ(term.at(0, 1).ch, U'А');
    EXPECT_FALSE(term.unknown);
}

TEST(TerminalRenderer, ControlBytesShowAsGlyphsNeverAsControls) {
    TerminalRenderer renderer;
    test::FakeTerminal term(80, 25);
    machine::ScreenSnapshot screen = screenOf(0x07);
    // The values fill the first 256 cells in order, so byte 0x01 lands at row 0, column 1, where
    // it is looked up below.
    for (int b = 0; b < 256; ++b) screen.cells[b * 2] = uint8_t(b);
    term.write(renderer.render(screen, FULL));
    EXPECT_FALSE(term.unknown);  // no byte reached the terminal as a control
    EXPECT_EQ(term.at(0, 1).ch, encoding::toUnicode(0x01, encoding::Encoding::Main));
}

TEST(TerminalRenderer, CursorFollowsPositionShapeAndVisibility) {
    TerminalRenderer renderer;
    test::FakeTerminal term(80, 25);
    machine::ScreenSnapshot screen = screenOf(0x07);
    // The high byte of the shape is the first scan line of the cursor and the low byte the last: 6
    // to 7 is a thin line at the bottom, 0 to 7 a full block. Bit 0x2000 hides it.
    screen.cursorRow = 10, screen.cursorColumn = 20, screen.cursorShape = 0x0607;
    term.write(renderer.render(screen, FULL));
    EXPECT_TRUE(term.cursorVisible);
    EXPECT_EQ(term.row, 10);
    EXPECT_EQ(term.column, 20);
    EXPECT_EQ(term.cursorStyle, "3 ");  // underline

    screen.cursorShape = 0x0007;
    term.write(renderer.render(screen, FULL));
    EXPECT_EQ(term.cursorStyle, "1 ");  // block

    screen.cursorShape = 0x2000;
    term.write(renderer.render(screen, FULL));
    EXPECT_FALSE(term.cursorVisible);

    // Shape and position change while the cursor is hidden, so one render has to both show it and
    // move it.
    screen.cursorShape = 0x0607, screen.cursorRow = 2, screen.cursorColumn = 3;
    term.write(renderer.render(screen, FULL));
    EXPECT_TRUE(term.cursorVisible);
    EXPECT_EQ(term.row, 2);
    EXPECT_EQ(term.column, 3);

    // Drawing a cell leaves the cursor where the screen has it.
    put(screen, 20, 70, "Q", 0x07);
    // Writing the Q takes the terminal's cursor to row 20, so the output has to end by moving it
    // back.
    term.write(renderer.render(screen, FULL));
    EXPECT_EQ(term.row, 2);
    EXPECT_EQ(term.column, 3);
}

TEST(TerminalRenderer, SmallTerminalGetsANoticeUntilItGrows) {
    TerminalRenderer renderer;
    machine::ScreenSnapshot screen = screenOf(0x07);
    put(screen, 0, 0, "TITLE", 0x07);
    const std::string notice = renderer.render(screen, {79, 25});
    EXPECT_NE(notice.find("needs an 80 x 25 terminal; this one is 79 x 25."), std::string::npos);
    EXPECT_EQ(renderer.render(screen, {79, 25}), "");  // said once
    // A different size that is still too small brings the notice again, with the new numbers.
    EXPECT_NE(renderer.render(screen, {80, 24}).find("80 x 24"), std::string::npos);

    // This terminal starts blank and never received the notice, so the title can only appear if
    // the renderer draws everything again rather than a difference.
    test::FakeTerminal term(100, 30);
    term.write(renderer.render(screen, {100, 30}));  // big enough again: the whole screen
    EXPECT_EQ(term.rowText(0).substr(0, 5), "TITLE");
    EXPECT_FALSE(term.unknown);
}

}  // namespace
}  // namespace host::terminal
