// The two encodings of the machine as tables of code points, and UTF-8 in and out.
#include "encoding/encoding.h"

#include <array>
#include <unordered_map>

namespace encoding {
namespace {

using Table = std::array<char32_t, 256>;

// What a PC screen shows for 01h-1Fh. 00h is kept as U+0000 so that every byte has a code
// point of its own; it shows blank (see screenGlyph).
constexpr std::array<char32_t, 32> CONTROL_GLYPHS = {
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
constexpr char32_t DELETE_GLYPH = 0x2302;  // 7Fh

// cp866 B0h-DFh: shades, box drawing and blocks.
constexpr std::array<char32_t, 48> CP866_BOX = {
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
constexpr std::array<char32_t, 16> CP866_TAIL = {
    0x0401, 0x0451, 0x25E4, 0x25E5, 0x25E3, 0x25E2, 0x21E8, 0x21E6,
    0x21E7, 0x21E9, 0x00F7, 0x00B1, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

// The byte the printer (which works in the main encoding) receives for each cp866 box
// character B0h-DFh; the main encoding shows that box character at that byte.
constexpr std::array<uint8_t, 48> BOX_TO_MAIN = {
    0x9B, 0x9C, 0x9D, 0xA5, 0xA7, 0x83, 0x84, 0x85, 0x86, 0x97, 0x95, 0x91,
    0x92, 0x8B, 0x8C, 0xA1, 0xA3, 0xA8, 0xA6, 0xA9, 0xA4, 0xAA, 0x8D, 0x8E,
    0x93, 0x90, 0x98, 0x96, 0x99, 0x94, 0x9A, 0x80, 0x81, 0x82, 0x87, 0x88,
    0x89, 0x8A, 0x8F, 0x9E, 0x9F, 0xA2, 0xA0, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
};

constexpr void fillCommon(Table& t) {
    for (int b = 0; b < 32; ++b) t[b] = CONTROL_GLYPHS[b];
    for (int b = 0x20; b < 0x7F; ++b) t[b] = static_cast<char32_t>(b);
    t[0x7F] = DELETE_GLYPH;
    for (int i = 0; i < 16; ++i) t[0xF0 + i] = CP866_TAIL[i];
}

constexpr Table makeCp866() {
    Table t{};
    fillCommon(t);
    for (int i = 0; i < 48; ++i) t[0x80 + i] = 0x0410 + i;  // А-п
    for (int i = 0; i < 48; ++i) t[0xB0 + i] = CP866_BOX[i];
    for (int i = 0; i < 16; ++i) t[0xE0 + i] = 0x0440 + i;  // р-я
    return t;
}

constexpr Table makeMain() {
    Table t{};
    fillCommon(t);
    for (int i = 0; i < 48; ++i) t[BOX_TO_MAIN[i]] = CP866_BOX[i];
    for (int i = 0; i < 64; ++i) t[0xB0 + i] = 0x0410 + i;  // А-я at the ISO 8859-5 positions
    return t;
}

constexpr Table MAIN_TABLE = makeMain();
constexpr Table CP866_TABLE = makeCp866();

const Table& tableOf(Encoding encoding) { return encoding == Encoding::Main ? MAIN_TABLE : CP866_TABLE; }

using Reverse = std::unordered_map<char32_t, uint8_t>;

Reverse makeReverse(const Table& t) {
    Reverse r;
    for (int b = 0; b < 256; ++b) r.emplace(t[b], static_cast<uint8_t>(b));
    // Control characters typed or read as themselves (tab, carriage return...) are the bytes too.
    for (char32_t c = 0; c < 0x20; ++c) r.emplace(c, static_cast<uint8_t>(c));
    r.emplace(0x7F, 0x7F);
    return r;
}

const Reverse& reverseOf(Encoding encoding) {
    static const Reverse MAIN_REVERSE = makeReverse(MAIN_TABLE);
    static const Reverse CP866_REVERSE = makeReverse(CP866_TABLE);
    return encoding == Encoding::Main ? MAIN_REVERSE : CP866_REVERSE;
}

}  // namespace

char32_t toUnicode(uint8_t byte, Encoding encoding) { return tableOf(encoding)[byte]; }

char32_t screenGlyph(uint8_t byte, Encoding encoding) {
    return byte == 0 ? U' ' : toUnicode(byte, encoding);
}

std::optional<uint8_t> fromUnicode(char32_t ch, Encoding encoding) {
    const Reverse& reverse = reverseOf(encoding);
    auto it = reverse.find(ch);
    if (it == reverse.end()) return std::nullopt;
    return it->second;
}

void appendUtf8(std::string& out, char32_t ch) {
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

namespace {

struct Utf8Step {
    char32_t ch;
    size_t length;  // bytes taken: the whole sequence, or 1 for a bad byte
};

// One code point from the start of a non-empty text.
Utf8Step decodeUtf8Step(std::string_view text) {
    const auto byteAt = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byteAt(0);
    if (lead < 0x80) return {lead, 1};
    size_t length;
    char32_t value;
    char32_t minimum;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
        return {0xFFFD, 1};
    }
    if (text.size() < length) return {0xFFFD, 1};
    for (size_t i = 1; i < length; ++i) {
        const uint8_t b = byteAt(i);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
    return {value, length};
}

}  // namespace

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = decodeUtf8Step(text);
        out.push_back(step.ch);
        text.remove_prefix(step.length);
    }
    return out;
}

std::optional<std::size_t> firstMalformedUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = decodeUtf8Step(text.substr(at));
        if (step.ch == 0xFFFD && step.length == 1) return at;  // a U+FFFD written in the text takes 3 bytes
        at += step.length;
    }
    return std::nullopt;
}

std::string bytesToUtf8(std::string_view bytes, Encoding encoding, bool controlGlyphs) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F)
            appendUtf8(out, controlGlyphs ? screenGlyph(b, encoding) : static_cast<char32_t>(b));
        else
            appendUtf8(out, toUnicode(b, encoding));
    }
    return out;
}

}  // namespace encoding
