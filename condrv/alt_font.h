// The console driver's 8x8 font for the characters 80h-FFh of the alternative encoding (cp866),
// in the layout vector 1Fh points to: glyph n at byte 8 * (n - 80h), one byte a pixel row from
// the top, bit 7 the leftmost pixel. The driver copies it into its resident part; the runner
// and the screenshot writer take it from here.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace condrv {

inline constexpr std::size_t ALT_FONT_SIZE = 128 * 8;
using AltFont = std::array<uint8_t, ALT_FONT_SIZE>;

const AltFont& altFont();

}  // namespace condrv
