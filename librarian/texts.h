// The librarian's Russian texts in the machine's main encoding (Cyrillic at the ISO 8859-5
// positions), and the hexadecimal form of its numbers.
#pragma once
#include <cstdint>
#include <string>

namespace librarian::texts {

std::string banner();
std::string libraryPrompt();
std::string operationPrompt();
std::string listingPrompt();
std::string createQuestion();

}  // namespace librarian::texts

namespace librarian {
std::string toHex(uint32_t value);  // capital digits, no leading zeros
// What a DOS error code means, for a message ("access denied"; "DOS error 1F" for others).
std::string dosErrorText(uint16_t error);
}
