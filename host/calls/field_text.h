// Text made to fit one field of a file or a table: the blanks around it dropped, or its line
// ends and tabs made blanks so that it stays on its line (and in its column of a TSV file).
#pragma once
#include <string>
#include <string_view>

namespace host::calls {

// Without the blanks and tabs at either end.
std::string_view withoutBlanksAround(std::string_view text);
// Carriage returns, line feeds and tabs as blanks.
std::string onOneLine(std::string_view text);

}  // namespace host::calls
