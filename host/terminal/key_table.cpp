/*
 * Holds the operator's key descriptions in two constant tables and turns them into text lines for
 * --help or into a framed screen. Both outputs pass their rows through rowText(), so the columns
 * line up the same way in each. The one-line hints are separate strings chosen by state, so a
 * changed key may need changing in a table and in a hint.
 */
#include "host/terminal/key_table.h"

#include <string_view>

#include "host/terminal/list_screen.h"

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

// The Ctrl+A rows repeat by hand what afterPrefix() in prefix_keys.cpp accepts; nothing ties the
// two together, so change them as a pair.
constexpr KeyRow TERMINAL_KEYS[] = {
    {"F12, Ctrl+] or Ctrl+A s", "both Shift keys: switches the encoding"},
    {"Ctrl+A h or Ctrl+A ?", "shows this table over the screen until a key"},
    {"F11 or Ctrl+A e", "end or place a call (i-Telex lines)"},
    {"Ctrl+A d, Ctrl+A r", "dial (number, host, short name); dial again"},
    {"Ctrl+A f, Ctrl+A p", "find stations by name; show the phone book"},
    {"Ctrl+A t", "send a file (asks its name, then where to)"},
    {"Ctrl+A w", "ask who the far end is (i-Telex)"},
    {"Ctrl+A i", "send the station's answerback (i-Telex)"},
    {"Ctrl+A b", "Ctrl+Break, which ends ttyterm"},
    {"Ctrl+A z", "suspends zeltar; fg brings it back"},
    {"Ctrl+A Ctrl+A", "a Ctrl+A for the program"},
    {"Ctrl+\\ or Ctrl+C twice", "stops the machine (one Ctrl+C goes to DOS)"},
    {"Alt+letter", "arrives as Esc and the letter"},
};

constexpr std::string_view STATION_TITLE = "The station's keys", TERMINAL_TITLE = "The terminal's own keys";
// "Home End Up Down PgUp PgDn" has 26 characters, and 26 + 2 = 28.
constexpr std::size_t KEY_COLUMN = 28;  // the longest keys and two blanks

std::string rowText(const KeyRow& row) {
    std::string line(row.keys);
    // Pads short keys and would cut longer ones at 28. It counts bytes, so the keys must stay
    // ASCII for the columns to line up.
    line.resize(KEY_COLUMN, ' ');
    return line += row.what;
}

}  // namespace

std::string keyTableText(int indent) {
    // The indent must not be negative: the cast would turn it into a huge length.
    const std::string margin(std::size_t(indent), ' ');
    std::string out = margin + std::string(STATION_TITLE) + " (Ctrl+A then a plain key is the second way in):\n";
    for (const KeyRow& row : STATION_KEYS) out += margin + "  " + rowText(row) + "\n";
    out += margin + std::string(TERMINAL_TITLE) + ":\n";
    for (const KeyRow& row : TERMINAL_KEYS) out += margin + "  " + rowText(row) + "\n";
    return out;
}

machine::ScreenSnapshot keyTableScreen() {
    machine::ScreenSnapshot screen = framedScreen(" ZELTAR keys ", " any key closes this table ");
    int row = 1;
    putText(screen, row++, 3, STATION_TITLE, LIST_TITLE);
    // Keys start at column 5 and explanations at 5 + 28 = 33, which leaves 46 characters before
    // the frame's right edge at column 79.
    for (const KeyRow& key : STATION_KEYS) putText(screen, row++, 5, rowText(key), LIST_TEXT);
    putText(screen, row++, 3, TERMINAL_TITLE, LIST_TITLE);
    for (const KeyRow& key : TERMINAL_KEYS) putText(screen, row++, 5, rowText(key), LIST_TEXT);
    return screen;
}

std::string keyHint(HintState state) {
    switch (state) {
    case HintState::PrefixWaiting: return "^A: 1-7 Alt+Fn, 0 F10, d dial, r redial, f find, p book, z suspend, h more";
    case HintState::TableShown: return "any key closes this";
    case HintState::Prompt: return "Enter: go   Esc: cancel   Backspace: rub out";
    case HintState::Usual: break;
    }
    // A hint gets one row of at least 80 columns; this one, the longest, has 79 characters.
    return "Ctrl+A h: all keys  Ctrl+A 1-7: Alt+F1-F7  Ctrl+A 0: F10  Ctrl+A s: both Shifts";
}

}  // namespace host::terminal
