// The keys an operator has at the terminal, written once: for the table that Ctrl+A h shows over
// the screen, for the one-line hint below the screen and for `zeltar --help`.
#pragma once
#include <string>

#include "machine/screen.h"

namespace host::terminal {

// Both parts of the table (the station's keys with their second ways in, then the terminal's
// own), as plain text lines for --help, each indented by `indent` blanks.
std::string keyTableText(int indent);

// The table over `screen`: a frame filling the screen, in the alternative encoding, no cursor.
machine::ScreenSnapshot keyTableScreen();

// The hint for the row below the screen: the usual one, the one while Ctrl+A waits for its
// key, the one while a table (the keys, the phone book, stations found) is shown over the
// screen, or the one while a prompt is open.
enum class HintState { Usual, PrefixWaiting, TableShown, Prompt };
std::string keyHint(HintState state);
// The short form that leaves room for a notice after it on the same row.
inline constexpr const char* SHORT_KEY_HINT = "Ctrl+A h: keys | ";

}  // namespace host::terminal
