// A 5-bit code in words for the line's trace: its number, and the shift it is or the register
// it is read in and the character it stands for there.
#pragma once
#include <cstdint>
#include <string>

namespace host::lines {

// `reg` is the register the reader of the code is in (0: none yet); it follows the shifts.
std::string codeInWords(uint8_t code, uint8_t& reg);

}  // namespace host::lines
