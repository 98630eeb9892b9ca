// Fits a line of text (UTF-8, one character to a cell) into the rows a terminal has for it:
// broken at blanks where it can, and, when it is still too long, cut with an ellipsis at the end
// of the last row, so that the operator sees that there is more.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace host::terminal {

inline constexpr const char* ELLIPSIS = "…";

// At most `rows` rows of at most `columns` characters each; as many rows as the text needs
// (at least one, empty for empty text).
std::vector<std::string> fitText(std::string_view text, int columns, int rows);

}  // namespace host::terminal
