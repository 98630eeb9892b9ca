#include "host/terminal/key_table.h"

#include <string_view>

#include "encoding/encoding.h"
#include "platform/bios.h"

namespace host::terminal {
namespace {

struct KeyRow {
    std::string_view keys, what;
};

constexpr KeyRow STATION_KEYS[] = {
    {"Tab, Shift+Tab", "the next, the previous pane"},
    {"Alt+F1 or Ctrl+A 1", "current information only"},
    {"Alt+F2 or Ctrl+A 2", "view only"},
    {"Alt+F3 or Ctrl+A 3", "view above current information"},
    {"Alt+F5 or Ctrl+A 5", "current information and directive"},
    {"Alt+F6 or Ctrl+A 6", "view and directive"},
    {"Alt+F7 or Ctrl+A 7", "all three panes (Alt+F4 does nothing)"},
    {"F10 or Ctrl+A 0", "ends the station (and ttyterm)"},
    {"Home End Up Down PgUp PgDn", "page through the view (telstation)"},
};

constexpr KeyRow TERMINAL_KEYS[] = {
    {"F12, Ctrl+] or Ctrl+A s", "both Shift keys: switches the encoding"},
    {"Ctrl+A h or Ctrl+A ?", "shows this table over the screen until a key"},
    {"F11 or Ctrl+A e", "end or place a call (i-Telex lines)"},
    {"Ctrl+A w", "ask who the far end is (i-Telex)"},
    {"Ctrl+A i", "send the station's answerback (i-Telex)"},
    {"Ctrl+A b", "Ctrl+Break, which ends ttyterm"},
    {"Ctrl+A z", "suspends zeltar; fg brings it back"},
    {"Ctrl+A Ctrl+A", "a Ctrl+A for the program"},
    {"Ctrl+\\ or Ctrl+C twice", "stops the machine (one Ctrl+C goes to DOS)"},
    {"Alt+letter", "arrives as Esc and the letter"},
};

constexpr std::string_view STATION_TITLE = "The station's keys", TERMINAL_TITLE = "The terminal's own keys";
constexpr std::size_t KEY_COLUMN = 28;  // the longest keys and two blanks

std::string rowText(const KeyRow& row) {
    std::string line(row.keys);
    line.resize(KEY_COLUMN, ' ');
    return line += row.what;
}

// Writes `text` (ASCII) at a row and column of the table's screen in one attribute.
void put(machine::ScreenSnapshot& screen, int row, int column, std::string_view text, uint8_t attribute) {
    for (char c : text) {
        if (column >= machine::SCREEN_COLUMNS) return;
        const std::size_t at = std::size_t(row * machine::SCREEN_COLUMNS + column) * 2;
        screen.cells[at] = uint8_t(c);
        screen.cells[at + 1] = attribute;
        ++column;
    }
}

void putGlyph(machine::ScreenSnapshot& screen, int row, int column, char32_t glyph, uint8_t attribute) {
    const std::size_t at = std::size_t(row * machine::SCREEN_COLUMNS + column) * 2;
    screen.cells[at] = encoding::fromUnicode(glyph, encoding::Encoding::Cp866).value_or(uint8_t('+'));
    screen.cells[at + 1] = attribute;
}

}  // namespace

std::string keyTableText(int indent) {
    const std::string margin(std::size_t(indent), ' ');
    std::string out = margin + std::string(STATION_TITLE) + " (Ctrl+A then a plain key is the second way in):\n";
    for (const KeyRow& row : STATION_KEYS) out += margin + "  " + rowText(row) + "\n";
    out += margin + std::string(TERMINAL_TITLE) + ":\n";
    for (const KeyRow& row : TERMINAL_KEYS) out += margin + "  " + rowText(row) + "\n";
    return out;
}

machine::ScreenSnapshot keyTableScreen() {
    constexpr uint8_t FRAME = 0x1F, TEXT = 0x1F, TITLE = 0x1E;  // white and yellow on blue
    constexpr int LAST_ROW = machine::SCREEN_ROWS - 1, LAST_COLUMN = machine::SCREEN_COLUMNS - 1;
    machine::ScreenSnapshot screen;
    screen.altEncoding = true;
    screen.cursorShape = platform::CURSOR_HIDDEN;
    for (int row = 0; row < machine::SCREEN_ROWS; ++row) put(screen, row, 0, std::string(machine::SCREEN_COLUMNS, ' '), TEXT);
    for (int column = 1; column < LAST_COLUMN; ++column) {
        putGlyph(screen, 0, column, U'═', FRAME);
        putGlyph(screen, LAST_ROW, column, U'═', FRAME);
    }
    for (int row = 1; row < LAST_ROW; ++row) {
        putGlyph(screen, row, 0, U'║', FRAME);
        putGlyph(screen, row, LAST_COLUMN, U'║', FRAME);
    }
    putGlyph(screen, 0, 0, U'╔', FRAME);
    putGlyph(screen, 0, LAST_COLUMN, U'╗', FRAME);
    putGlyph(screen, LAST_ROW, 0, U'╚', FRAME);
    putGlyph(screen, LAST_ROW, LAST_COLUMN, U'╝', FRAME);
    put(screen, 0, 30, " ZELTAR keys ", TITLE);

    int row = 2;
    put(screen, row++, 3, STATION_TITLE, TITLE);
    for (const KeyRow& key : STATION_KEYS) put(screen, row++, 5, rowText(key), TEXT);
    ++row;
    put(screen, row++, 3, TERMINAL_TITLE, TITLE);
    for (const KeyRow& key : TERMINAL_KEYS) put(screen, row++, 5, rowText(key), TEXT);
    put(screen, LAST_ROW, 27, " any key closes this table ", TITLE);
    return screen;
}

std::string keyHint(HintState state) {
    switch (state) {
    case HintState::PrefixWaiting: return "^A: 1-7 Alt+Fn, 0 F10, s Shifts, b Break, h keys, e F11, w who, i ID, z suspend";
    case HintState::TableShown: return "any key closes the table of keys";
    case HintState::Usual: break;
    }
    return "Ctrl+A h: all keys  Ctrl+A 1-7: Alt+F1-F7  Ctrl+A 0: F10  Ctrl+A s: both Shifts";
}

}  // namespace host::terminal
