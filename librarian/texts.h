// The librarian's Russian texts in the machine's main encoding (Cyrillic at the ISO 8859-5
// positions), and the hexadecimal form of its numbers.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace librarian::texts {

// UTF-8 text with Cyrillic letters А-я turned into main-encoding bytes; ASCII unchanged.
std::string mainEncoding(std::string_view utf8);

std::string banner();
std::string libraryPrompt();
std::string operationPrompt();
std::string listingPrompt();
std::string createQuestion();

}  // namespace librarian::texts

namespace librarian {
std::string toHex(uint32_t value);  // capital digits, no leading zeros
}
