// Text as the far end of the teleprinter line sends it: each character in cp866, through the
// telegraph code's cp866 table with the shifts it needs, a line end as CR LF.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::lines {

// Encodes UTF-8 text ('\n' is a line end) with a transmit register starting at 0, so the codes
// open with the shift of their first character. On a character the line cannot carry, returns
// none and names it in `error`.
std::optional<std::vector<uint8_t>> lineCodesForText(std::string_view utf8, std::string& error);

// The far end's greeting that the simulated line plays in interactive use: a short telegram in
// Russian and a line of Latin letters and figures, as UTF-8.
std::string_view farEndGreeting();

// Names a character for a message: 'Я' (U+042F).
std::string describeCharacter(char32_t ch);

}  // namespace host::lines
