// The 8x8 character font as the BIOS and the character generator hold it (and as vector 1Fh
// points to the second half): eight bytes a glyph, one a pixel row from the top, bit 7 the
// leftmost pixel. Fonts are written in the sources as drawings and packed at compile time.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr std::size_t GLYPH_BYTES = 8;

// One glyph drawn as eight rows of eight pixels ('#' lit, '.' dark), with the character it shows.
struct GlyphArt {
    uint8_t code;
    const char* name;
    std::array<const char*, GLYPH_BYTES> rows;
};

// Packs glyphs listed in order from `firstCode` into font bytes. Used in a constant expression,
// a row of the wrong length, a stray character or a glyph out of order stops the build.
template <std::size_t N>
constexpr std::array<uint8_t, N * GLYPH_BYTES> packGlyphs(const GlyphArt (&glyphs)[N], unsigned firstCode) {
    std::array<uint8_t, N * GLYPH_BYTES> font{};
    for (std::size_t i = 0; i < N; ++i) {
        const GlyphArt& glyph = glyphs[i];
        if (glyph.code != firstCode + i) throw "glyphs must be listed in order, one for each code";
        for (std::size_t row = 0; row < GLYPH_BYTES; ++row) {
            const char* pixels = glyph.rows[row];
            uint8_t bits = 0;
            for (int column = 0; column < 8; ++column) {
                if (pixels[column] == '#') bits = uint8_t(bits | 0x80 >> column);
                else if (pixels[column] != '.') throw "a glyph row is eight of '#' and '.'";
            }
            if (pixels[8] != '\0') throw "a glyph row is eight of '#' and '.'";
            font[i * GLYPH_BYTES + row] = bits;
        }
    }
    return font;
}

}  // namespace platform
