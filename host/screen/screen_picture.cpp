/*
 * Draws a screen snapshot into an RGB pixel buffer. drawScreen brings each cell's byte to cp866
 * order, fetches its 8-byte glyph from the low or high font, and paints it in the attribute's
 * colours, laying the cursor over the glyph's rows.
 */
#include "host/screen/screen_picture.h"

#include <array>

#include "encoding/encoding.h"
#include "machine/font_low.h"

namespace host::screen {
namespace {

struct Rgb {
    uint8_t r, g, b;
};

// The colour adapter's 16 text colours.
constexpr std::array<Rgb, 16> PALETTE = {{
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xAA}, {0x00, 0xAA, 0x00}, {0x00, 0xAA, 0xAA},
    {0xAA, 0x00, 0x00}, {0xAA, 0x00, 0xAA}, {0xAA, 0x55, 0x00}, {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xFF}, {0x55, 0xFF, 0x55}, {0x55, 0xFF, 0xFF},
    {0xFF, 0x55, 0x55}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0x55}, {0xFF, 0xFF, 0xFF},
}};

// For each main-encoding byte 80h-FFh, the cp866 byte of the same character.
std::array<uint8_t, 128> mainToCp866() {
    std::array<uint8_t, 128> map{};
    for (int b = 0x80; b < 0x100; ++b) {
        std::optional<uint8_t> cp = encoding::fromUnicode(encoding::toUnicode(uint8_t(b), encoding::Encoding::Main), encoding::Encoding::Cp866);
        // A character that cp866 lacks keeps its own byte value, so it shows whatever glyph the
        // high font has there.
        map[std::size_t(b - 0x80)] = cp.value_or(uint8_t(b));
    }
    return map;
}

const uint8_t* glyphRows(uint8_t cp866Byte, const HighFont& highFont) {
    if (cp866Byte < 0x80) return &machine::lowFont()[std::size_t(cp866Byte) * 8];
    return &highFont[std::size_t(cp866Byte - 0x80) * 8];
}

}  // namespace

Picture drawScreen(const machine::ScreenSnapshot& screen, const HighFont& highFont) {
    Picture pic;
    pic.rgb.assign(std::size_t(pic.width) * pic.height * 3, 0);
    if (!screen.displayOn) return pic;

    const std::array<uint8_t, 128> fromMain = mainToCp866();
    // The high byte holds the cursor's first glyph row and the low byte its last, five bits each:
    // 0607h fills rows 6 and 7. With first greater than last no row matches and no cursor is
    // drawn.
    int cursorFirst = (screen.cursorShape >> 8) & 0x1F, cursorLast = screen.cursorShape & 0x1F;
    for (int row = 0; row < machine::SCREEN_ROWS; ++row) {
        for (int column = 0; column < machine::SCREEN_COLUMNS; ++column) {
            uint8_t ch = screen.character(row, column), attr = screen.attribute(row, column);
            if (ch >= 0x80 && !screen.altEncoding) ch = fromMain[ch - 0x80];
            const uint8_t* glyph = glyphRows(ch, highFont);
            // The shift binds before the mask: attribute 1Eh gives foreground 14 (yellow) on
            // background 1 (blue).
            Rgb fg = PALETTE[attr & 0x0F], bg = PALETTE[attr >> 4 & 0x07];
            bool cursorHere = screen.cursorVisible() && row == screen.cursorRow && column == screen.cursorColumn;
            for (int y = 0; y < 8; ++y) {
                uint8_t bits = glyph[y];
                if (cursorHere && y >= cursorFirst && y <= cursorLast) bits = 0xFF;
                for (int x = 0; x < 8; ++x) {
                    Rgb c = (bits & 0x80 >> x) ? fg : bg;
                    for (int half = 0; half < 2; ++half) {
                        std::size_t at = (std::size_t(row * 16 + y * 2 + half) * pic.width + column * 8 + x) * 3;
                        pic.rgb[at] = c.r;
                        pic.rgb[at + 1] = c.g;
                        pic.rgb[at + 2] = c.b;
                    }
                }
            }
        }
    }
    return pic;
}

}  // namespace host::screen
