/*
 * Composes full-screen pages as snapshots that the renderer draws like the machine's own screen.
 * framedScreen() lays down background, border and titles, and callers then write over it with
 * putText(), which stores one cell per code point. Glyphs are stored as Cp866 codes, so a page has
 * to keep altEncoding set to be decoded correctly.
 */
#include "host/terminal/list_screen.h"

#include "encoding/encoding.h"
#include "platform/bios.h"

namespace host::terminal {
namespace {

constexpr int LAST_ROW = machine::SCREEN_ROWS - 1, LAST_COLUMN = machine::SCREEN_COLUMNS - 1;
// On 80 columns the width is 79 - 3 - 1 = 75: text fills columns 3 to 77 and leaves 78 blank
// before the frame.
constexpr int FIRST_LINE = 2, TEXT_COLUMN = 3, TEXT_WIDTH = LAST_COLUMN - TEXT_COLUMN - 1;

void putGlyph(machine::ScreenSnapshot& screen, int row, int column, char32_t glyph, uint8_t attribute) {
    // A cell is a character byte, then its attribute: row 1, column 2 is at (80 + 2) * 2 = 164,
    // its attribute at 165. Nothing is range-checked here.
    const std::size_t at = std::size_t(row * machine::SCREEN_COLUMNS + column) * 2;
    screen.cells[at] = encoding::fromUnicode(glyph, encoding::Encoding::Cp866).value_or(uint8_t('?'));
    screen.cells[at + 1] = attribute;
}

}  // namespace

void putText(machine::ScreenSnapshot& screen, int row, int column, std::string_view utf8, uint8_t attribute) {
    for (char32_t c : encoding::decodeUtf8(utf8)) {
        if (column >= machine::SCREEN_COLUMNS) return;
        putGlyph(screen, row, column++, c < 0x20 ? U' ' : c, attribute);
    }
}

machine::ScreenSnapshot framedScreen(std::string_view title, std::string_view footer) {
    machine::ScreenSnapshot screen;
    screen.altEncoding = true;
    screen.cursorShape = platform::CURSOR_HIDDEN;
    for (int row = 0; row < machine::SCREEN_ROWS; ++row)
        putText(screen, row, 0, std::string(machine::SCREEN_COLUMNS, ' '), LIST_TEXT);
    for (int column = 1; column < LAST_COLUMN; ++column) {
        putGlyph(screen, 0, column, U'═', LIST_TEXT);
        putGlyph(screen, LAST_ROW, column, U'═', LIST_TEXT);
    }
    for (int row = 1; row < LAST_ROW; ++row) {
        putGlyph(screen, row, 0, U'║', LIST_TEXT);
        putGlyph(screen, row, LAST_COLUMN, U'║', LIST_TEXT);
    }
    putGlyph(screen, 0, 0, U'╔', LIST_TEXT);
    putGlyph(screen, 0, LAST_COLUMN, U'╗', LIST_TEXT);
    putGlyph(screen, LAST_ROW, 0, U'╚', LIST_TEXT);
    putGlyph(screen, LAST_ROW, LAST_COLUMN, U'╝', LIST_TEXT);
    // Counts code points, not bytes: a footer of 21 characters starts at (80 - 21) / 2 = 29. A
    // title must not be wider than the screen, or its column could turn negative.
    const auto centred = [](std::string_view text) { return (machine::SCREEN_COLUMNS - int(encoding::decodeUtf8(text).size())) / 2; };
    putText(screen, 0, centred(title), title, LIST_TITLE);
    putText(screen, LAST_ROW, centred(footer), footer, LIST_TITLE);
    return screen;
}

machine::ScreenSnapshot listScreen(std::string_view title, const std::vector<std::string>& lines) {
    machine::ScreenSnapshot screen = framedScreen(" " + std::string(title) + " ", " any key closes this ");
    constexpr std::size_t ROOM = std::size_t(LAST_ROW - 1 - FIRST_LINE);
    // ROOM is 24 - 1 - 2 = 21 rows. 21 lines fit whole; with 30, 20 are shown and the last row
    // says "... and 10 more".
    const std::size_t shown = lines.size() <= ROOM ? lines.size() : ROOM - 1;
    for (std::size_t i = 0; i < shown; ++i) {
        std::u32string line = encoding::decodeUtf8(lines[i]);
        // Cuts without a mark; a longer line would run over the right border, since putText()
        // stops only at the screen's edge.
        if (line.size() > std::size_t(TEXT_WIDTH)) line.resize(std::size_t(TEXT_WIDTH));
        std::string fitted;
        for (char32_t c : line) encoding::appendUtf8(fitted, c);
        putText(screen, FIRST_LINE + int(i), TEXT_COLUMN, fitted, LIST_TEXT);
    }
    if (shown < lines.size())
        putText(screen, FIRST_LINE + int(shown), TEXT_COLUMN,
                "... and " + std::to_string(lines.size() - shown) + " more", LIST_TITLE);
    return screen;
}

}  // namespace host::terminal
