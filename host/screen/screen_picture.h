// The text screen drawn as pixels, as the ZELTAR's adapter shows it: 80 x 25 cells of 8 x 8
// pixels, each pixel row shown twice so the picture has the screen's proportions.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/screen.h"
#include "host/screen/screenshot.h"

namespace host::screen {

inline constexpr int PICTURE_WIDTH = machine::SCREEN_COLUMNS * 8;
inline constexpr int PICTURE_HEIGHT = machine::SCREEN_ROWS * 8 * 2;

struct Picture {
    int width = PICTURE_WIDTH, height = PICTURE_HEIGHT;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, row-major
};

// Cells in the encoding the snapshot's switch selects: 00h-7Fh with the machine's own glyphs,
// 80h-FFh with `highFont` (cp866 order; a main-encoding byte shows the glyph of the cp866 byte
// for the same character). The 16 text colours, blink bit ignored, the cursor drawn when visible,
// a dark display black.
Picture drawScreen(const machine::ScreenSnapshot& screen, const HighFont& highFont);

}  // namespace host::screen
