// The machine's two encodings as tables of code points, one entry per byte, usable at compile
// time (the programs' texts are converted with them while the programs are built).
#pragma once
#include <array>
#include <cstdint>

namespace encoding {

enum class Encoding { Main, Cp866 };

using CodePointTable = std::array<char32_t, 256>;

namespace detail {

// What a PC screen shows for 01h-1Fh. 00h is kept as U+0000 so that every byte has a code
// point of its own; it shows blank (see screenGlyph).
inline constexpr std::array<char32_t, 32> CONTROL_GLYPHS = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
inline constexpr char32_t DELETE_GLYPH = 0x2302;  // 7Fh

// cp866 B0h-DFh: shades, box drawing and blocks.
inline constexpr std::array<char32_t, 48> CP866_BOX = {
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
};

// F0h-FFh, the same in both encodings, as the ZELTAR's character generator draws them: Ё ё,
// four diagonal corner pieces, arrows right, left, up and down (white arrows, so that they
// stay apart from the control glyphs 18h-1Bh), division sign, plus-minus, numero, currency
// sign, small square, blank.
inline constexpr std::array<char32_t, 16> CP866_TAIL = {
    0x0401, 0x0451, 0x25E4, 0x25E5, 0x25E3, 0x25E2, 0x21E8, 0x21E6,
    0x21E7, 0x21E9, 0x00F7, 0x00B1, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// The byte the printer (which works in the main encoding) receives for each cp866 box
// character B0h-DFh; the main encoding shows that box character at that byte.
inline constexpr std::array<uint8_t, 48> BOX_TO_MAIN = {
    0x9B, 0x9C, 0x9D, 0xA5, 0xA7, 0x83, 0x84, 0x85, 0x86, 0x97, 0x95, 0x91,
    0x92, 0x8B, 0x8C, 0xA1, 0xA3, 0xA8, 0xA6, 0xA9, 0xA4, 0xAA, 0x8D, 0x8E,
    0x93, 0x90, 0x98, 0x96, 0x99, 0x94, 0x9A, 0x80, 0x81, 0x82, 0x87, 0x88,
    0x89, 0x8A, 0x8F, 0x9E, 0x9F, 0xA2, 0xA0, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
};

constexpr void fillCommon(CodePointTable& t) {
    for (int b = 0; b < 32; ++b) t[b] = CONTROL_GLYPHS[b];
    for (int b = 0x20; b < 0x7F; ++b) t[b] = static_cast<char32_t>(b);
    t[0x7F] = DELETE_GLYPH;
    for (int i = 0; i < 16; ++i) t[0xF0 + i] = CP866_TAIL[i];
}

constexpr CodePointTable makeCp866() {
    CodePointTable t{};
    fillCommon(t);
    for (int i = 0; i < 48; ++i) t[0x80 + i] = 0x0410 + i;  // А-п
    for (int i = 0; i < 48; ++i) t[0xB0 + i] = CP866_BOX[i];
    for (int i = 0; i < 16; ++i) t[0xE0 + i] = 0x0440 + i;  // р-я
    return t;
}

constexpr CodePointTable makeMain() {
    CodePointTable t{};
    fillCommon(t);
    for (int i = 0; i < 48; ++i) t[BOX_TO_MAIN[i]] = CP866_BOX[i];
    for (int i = 0; i < 64; ++i) t[0xB0 + i] = 0x0410 + i;  // А-я at the ISO 8859-5 positions
    return t;
}

}  // namespace detail

inline constexpr CodePointTable MAIN_TABLE = detail::makeMain();
inline constexpr CodePointTable CP866_TABLE = detail::makeCp866();

constexpr const CodePointTable& tableOf(Encoding encoding) {
    return encoding == Encoding::Main ? MAIN_TABLE : CP866_TABLE;
}

// Every byte has a code point of its own (00h is U+0000), so the mapping goes back and forth.
constexpr char32_t toUnicode(uint8_t byte, Encoding encoding) { return tableOf(encoding)[byte]; }

}  // namespace encoding
