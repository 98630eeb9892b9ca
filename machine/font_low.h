// The machine's own 8x8 glyphs for the characters 00h-7Fh (control glyphs, then ASCII), the
// screen's first half in both encodings; bit 7 of each row byte is the leftmost pixel.
#pragma once
#include <array>
#include <cstdint>

namespace machine {

using LowFont = std::array<uint8_t, 128 * 8>;

const LowFont& lowFont();

}  // namespace machine
