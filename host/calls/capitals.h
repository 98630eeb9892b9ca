// Small letters as the capitals the telegraph code sends for them: Latin a-z, Cyrillic а-я and
// ё. Every other character stays as it is.
#pragma once
#include <string>
#include <string_view>

namespace host::calls {

char32_t capitalOf(char32_t ch);
// UTF-8 in, UTF-8 out; a byte that is not UTF-8 becomes U+FFFD.
std::string capitalsOf(std::string_view utf8);

}  // namespace host::calls
