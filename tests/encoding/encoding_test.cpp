/*
 * Checks the two single-byte encodings, Main and Cp866, against Unicode in both directions, along
 * with the UTF-8 coding and the whole-text conversions built around them. The first tests work on
 * single bytes and characters, the later ones on strings, and a few conversions are proved by
 * static_assert while the program is built. The tests share no state and need no order; most walk
 * a local table of inputs and expected results, so a new case is one more row.
 */
#include "encoding/encoding.h"
#include "encoding/text.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using encoding::Encoding;

// The set catches two bytes that map to the same character, which would leave fromUnicode no
// single right answer. The second check then demands that the reverse lookup returns the very byte
// started from.
TEST(Encoding, EveryByteHasItsOwnCodePointAndComesBack) {
    for (encoding::Encoding e : {encoding::Encoding::Main, encoding::Encoding::Cp866}) {
        std::set<char32_t> seen;
        // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would
        // never end.
        for (int b = 0; b < 256; ++b) {
            const char32_t ch = encoding::toUnicode(static_cast<uint8_t>(b), e);
            EXPECT_TRUE(seen.insert(ch).second) << "byte " << b << " repeats U+" << std::hex << uint32_t(ch);
            EXPECT_EQ(encoding::fromUnicode(ch, e), b) << "byte " << b;
        }
    }
}

// The round trip above would pass for any one-to-one table, even one with the wrong characters, so
// this test pins actual pairs.
TEST(Encoding, KnownCharacters) {
    struct Case {
        encoding::Encoding encoding;
        uint8_t byte;
        char32_t ch;
    };
    const Case cases[] = {
        // Screen glyphs of the control bytes, the same in both.
        {encoding::Encoding::Main, 0x01, U'☺'}, {encoding::Encoding::Main, 0x0D, U'♪'}, {encoding::Encoding::Main, 0x18, U'↑'},
        {encoding::Encoding::Main, 0x1B, U'←'}, {encoding::Encoding::Main, 0x1F, U'▼'}, {encoding::Encoding::Main, 0x7F, U'⌂'},
        {encoding::Encoding::Cp866, 0x10, U'►'}, {encoding::Encoding::Cp866, 0x14, U'¶'},
        {encoding::Encoding::Main, 0x41, U'A'}, {encoding::Encoding::Cp866, 0x7E, U'~'},
        // Main: Cyrillic at the ISO 8859-5 positions.
        {encoding::Encoding::Main, 0xB0, U'А'}, {encoding::Encoding::Main, 0xCF, U'Я'}, {encoding::Encoding::Main, 0xD0, U'а'},
        {encoding::Encoding::Main, 0xDF, U'п'}, {encoding::Encoding::Main, 0xE0, U'р'}, {encoding::Encoding::Main, 0xEF, U'я'},
        // Main: box drawing where the printer gets the cp866 box characters.
        {encoding::Encoding::Main, 0x9B, U'░'}, {encoding::Encoding::Main, 0xA5, U'│'}, {encoding::Encoding::Main, 0xA4, U'─'},
        {encoding::Encoding::Main, 0xAA, U'┼'}, {encoding::Encoding::Main, 0x90, U'╔'}, {encoding::Encoding::Main, 0xAB, U'█'},
        {encoding::Encoding::Main, 0xF0, U'Ё'}, {encoding::Encoding::Main, 0xFC, U'№'},
        // cp866.
        {encoding::Encoding::Cp866, 0x80, U'А'}, {encoding::Encoding::Cp866, 0xAF, U'п'}, {encoding::Encoding::Cp866, 0xE0, U'р'},
        {encoding::Encoding::Cp866, 0xB3, U'│'}, {encoding::Encoding::Cp866, 0xC4, U'─'}, {encoding::Encoding::Cp866, 0xC9, U'╔'},
        {encoding::Encoding::Cp866, 0xDB, U'█'}, {encoding::Encoding::Cp866, 0xF1, U'ё'}, {encoding::Encoding::Cp866, 0xF9, U'⇩'}, {encoding::Encoding::Main, 0xF2, U'◤'}, {encoding::Encoding::Cp866, 0xF6, U'⇨'}, {encoding::Encoding::Main, 0xFA, U'÷'}, {encoding::Encoding::Cp866, 0xFB, U'±'},
        {encoding::Encoding::Cp866, 0xFF, U'\u00A0'},
    };
    for (const Case& c : cases) {
        // The cast makes a failure print the byte as a hexadecimal number; a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(encoding::toUnicode(c.byte, c.encoding), c.ch) << std::hex << int(c.byte);
    }
}

TEST(Encoding, MainBoxDrawingShowsWhatThePrinterReceives) {
    // Each cp866 box character b (B0h-DFh) goes to the printer as byte m; the main encoding
    // shows that same character at m. The 48 bytes are a permutation of 80h-AFh.
    const uint8_t printer[48] = {0x9B, 0x9C, 0x9D, 0xA5, 0xA7, 0x83, 0x84, 0x85, 0x86, 0x97, 0x95, 0x91,
                                 0x92, 0x8B, 0x8C, 0xA1, 0xA3, 0xA8, 0xA6, 0xA9, 0xA4, 0xAA, 0x8D, 0x8E,
                                 0x93, 0x90, 0x98, 0x96, 0x99, 0x94, 0x9A, 0x80, 0x81, 0x82, 0x87, 0x88,
                                 0x89, 0x8A, 0x8F, 0x9E, 0x9F, 0xA2, 0xA0, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF};
    std::set<uint8_t> targets(std::begin(printer), std::end(printer));
    // A set drops repeats, so 48 entries mean that no two box characters share a printer byte.
    EXPECT_EQ(targets.size(), 48u);
    for (int i = 0; i < 48; ++i) {
        // For i = 3 the cp866 byte is B3h and printer[3] is A5h; both must give '│'.
        EXPECT_EQ(encoding::toUnicode(printer[i], encoding::Encoding::Main), encoding::toUnicode(static_cast<uint8_t>(0xB0 + i), encoding::Encoding::Cp866))
            << std::hex << 0xB0 + i;
    }
}

// A control byte can be reached from two characters: 0Dh comes back from its glyph '♪' in the
// round trip and also from a plain carriage return here. A character without a byte gives no
// value, not a substitute.
TEST(Encoding, ControlCharactersAndMissingCharacters) {
    EXPECT_EQ(encoding::fromUnicode(U'\t', encoding::Encoding::Main), 0x09);
    EXPECT_EQ(encoding::fromUnicode(U'\r', encoding::Encoding::Cp866), 0x0D);
    EXPECT_EQ(encoding::fromUnicode(U'é', encoding::Encoding::Main), std::nullopt);
    EXPECT_EQ(encoding::fromUnicode(U'€', encoding::Encoding::Cp866), std::nullopt);
    // One past the last Unicode code point, so a lookup must cope with values outside the range.
    EXPECT_EQ(encoding::fromUnicode(0x110000, encoding::Encoding::Main), std::nullopt);
    EXPECT_EQ(encoding::screenGlyph(0x00, encoding::Encoding::Main), U' ');
    EXPECT_EQ(encoding::screenGlyph(0x03, encoding::Encoding::Main), U'♥');
}

TEST(Encoding, Utf8RoundTripAndMalformedInput) {
    // The values sit at the edges where the UTF-8 length changes: 7Fh is the last one-byte code,
    // 80h to 7FFh take two bytes, 800h starts three and 10000h four.
    for (char32_t ch : {U'\0', U'A', U'\u007F', U'\u0080', U'\u07FF', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
        std::string s;
        encoding::appendUtf8(s, ch);
        EXPECT_EQ(encoding::decodeUtf8(s), std::u32string(1, ch)) << std::hex << uint32_t(ch);
    }
    struct Case {
        std::string bytes;
        std::u32string decoded;
        // Counted in bytes, not characters: in the last row 'А' fills bytes 0 and 1, so the bad
        // byte is at 2.
        std::optional<std::size_t> firstMalformed;
    };
    // Each byte that can't be part of a well-formed sequence becomes its own U+FFFD, and decoding
    // resumes at the next byte, so the 'A' after a cut sequence survives. Some literals are split
    // because a hex escape would swallow a following 'A' or 'b' as another digit.
    const Case cases[] = {
        {"\xD0\x90\xD1\x8F", U"Ая", std::nullopt},
        {"a\xEF\xBF\xBD", U"a\uFFFD", std::nullopt},         // U+FFFD itself is well formed
        {"\x80", U"\uFFFD", 0},                               // a lone continuation byte
        {"\xC0\xAF", U"\uFFFD\uFFFD", 0},                     // overlong
        {"\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD", 0},           // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", 0},           // a surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", 0},  // above U+10FFFF
        {"\xE2\x82", U"\uFFFD\uFFFD", 0},                     // cut short at the end
        {"\xE2\x82" "A", U"\uFFFD\uFFFDA", 0},                // cut short by another character
        {"\xD0\x90\xFF" "b", U"А\uFFFDb", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoding::decodeUtf8(c.bytes), c.decoded);
        EXPECT_EQ(encoding::firstMalformedUtf8(c.bytes), c.firstMalformed);
    }
    std::string out;
    // A surrogate has no UTF-8 form, so U+FFFD is appended instead and the output stays well
    // formed.
    encoding::appendUtf8(out, 0xD800);
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

// The last argument chooses what control bytes become: with true 01h turns into its glyph '☺',
// with false it stays a control character, so line ends survive.
TEST(Encoding, BytesToUtf8) {
    EXPECT_EQ(encoding::bytesToUtf8("\xB0\xD0 \x90\x01", encoding::Encoding::Main, true), "Аа ╔☺");
    EXPECT_EQ(encoding::bytesToUtf8("\x80\x01\r\n", encoding::Encoding::Cp866, false), "А\x01\r\n");
    // The length is given because a string built from the bare literal would end at the zero byte
    // and be empty.
    EXPECT_EQ(encoding::bytesToUtf8(std::string("\0x", 2), encoding::Encoding::Main, true), " x");
}

// Texts are converted while the program is built.
constexpr auto PROMPT = encoding::encodeText("Библиотека  : ", Encoding::Main);
// A mismatch here stops the build.
static_assert(PROMPT.view() == "\xB1\xD8\xD1\xDB\xD8\xDE\xE2\xD5\xDA\xD0  : ");
constexpr auto ARROWS = encoding::encodeText("↑↓→←\x07\r\n", Encoding::Cp866);
static_assert(ARROWS.view() == "\x18\x19\x1A\x1B\x07\r\n");
static_assert(encoding::encodable("Ёё", Encoding::Main));
static_assert(!encoding::encodable("é", Encoding::Main));

TEST(Encoding, TextConversion) {
    struct Case {
        const char* utf8;
        Encoding encoding;
        // No value means the text can't be encoded, which keeps failure apart from the empty text,
        // whose result is an empty string.
        std::optional<std::string> bytes;
    };
    // One bad character fails the whole text: "Aé" gives no value, not "A". The "рп" row covers
    // the gap in cp866, where 'п' is AFh but 'р' is E0h.
    const Case cases[] = {
        {"Ая", Encoding::Main, "\xB0\xEF"},
        {"Ая", Encoding::Cp866, "\x80\xEF"},
        {"рп", Encoding::Cp866, "\xE0\xAF"},
        {"╔═╗", Encoding::Cp866, "\xC9\xCD\xBB"},
        {"╔", Encoding::Main, "\x90"},
        {"\tA~", Encoding::Main, "\tA~"},
        {"", Encoding::Main, ""},
        {"Aé", Encoding::Main, std::nullopt},      // a character neither encoding has
        {"A\xD0", Encoding::Main, std::nullopt},   // cut short
        {"\xFF", Encoding::Cp866, std::nullopt},   // not UTF-8
        {"\xEF\xBF\xBD", Encoding::Main, std::nullopt},  // U+FFFD itself has no byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encoding::encode(c.utf8, c.encoding), c.bytes) << c.utf8;
        // encodable must give the same verdict as encode on every row.
        EXPECT_EQ(encoding::encodable(c.utf8, c.encoding), c.bytes.has_value()) << c.utf8;
    }
}

}  // namespace
