// A framed page over the ZELTAR screen, shown until the next key: the key table, the phone book
// (Ctrl+A p), the stations a search by name found (Ctrl+A f). Blue, in the alternative
// encoding, no cursor.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "machine/screen.h"

namespace host::terminal {

inline constexpr uint8_t LIST_TEXT = 0x1F, LIST_TITLE = 0x1E;  // white, yellow on blue

// The frame with `title` on its top edge and `footer` on its bottom edge.
machine::ScreenSnapshot framedScreen(std::string_view title, std::string_view footer);
// Writes `utf8` at a row and column in one attribute, as far as the row goes; a character the
// alternative encoding has not shows as '?'.
void putText(machine::ScreenSnapshot& screen, int row, int column, std::string_view utf8, uint8_t attribute);
// `lines` one under the other inside the frame, as many as fit; when more are left, the last
// row says how many.
machine::ScreenSnapshot listScreen(std::string_view title, const std::vector<std::string>& lines);

}  // namespace host::terminal
