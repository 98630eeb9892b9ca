// Rows of cells as lines of text with aligned columns (two blanks between them), for the
// tables that go on the screen or to standard output. Widths count characters, not bytes.
#pragma once
#include <string>
#include <vector>

namespace host::calls {

// Every row as one line, trailing blanks dropped.
std::vector<std::string> alignedColumns(const std::vector<std::vector<std::string>>& rows);

}  // namespace host::calls
