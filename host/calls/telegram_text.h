// A telegram file as the station will type it. The file is UTF-8 text; before any call is made
// every character is checked against what the station can type (its telegraph code, whatever
// code the far end will speak), and each one it cannot is named with its line and column.
// Small letters become capitals; a line longer than the far end's carriage (69 characters) is
// broken at its last blank that fits, as teleprinter operators did, and a word longer than the
// carriage at the width; blanks at a line's end are dropped. Line ends may be LF, CR LF or CR; a byte order mark at the start is
// dropped.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace host::calls {

inline constexpr std::size_t CARRIAGE_WIDTH = 69;

struct BadCharacter {
    std::size_t line = 0, column = 0;  // from 1; the column counts characters
    char32_t ch = 0;
    bool notUtf8 = false;  // a byte that begins no UTF-8 character
};

struct PreparedTelegram {
    std::string text;  // UTF-8, capitals, '\n' after each line that had a line end
    std::vector<BadCharacter> bad;
    std::size_t linesBroken = 0;  // how many breaks the carriage width made
    bool ok() const { return bad.empty(); }
};

PreparedTelegram prepareTelegram(std::string_view utf8, std::size_t width = CARRIAGE_WIDTH);

// "line 3, column 7: '€' (U+20AC); line 5, column 1: a byte that is not UTF-8", the first
// `atMost` of them and how many more.
std::string describeBadCharacters(const std::vector<BadCharacter>& bad, std::size_t atMost = 10);

}  // namespace host::calls
