// The machine's two encodings mapped to Unicode, in one place for every front end.
//  main:  00h-1Fh and 7Fh control glyphs, 20h-7Eh ASCII, 80h-AFh box drawing (the inverse of the
//         console driver's printer permutation), B0h-EFh Cyrillic at the ISO 8859-5 positions
//         (А-Я B0h-CFh, а-п D0h-DFh, р-я E0h-EFh), F0h-FFh as in cp866.
//  cp866: the alternative encoding, with the same control glyphs for 00h-1Fh and 7Fh.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace encoding {

enum class Encoding { Main, Cp866 };

// Every byte has a code point of its own (00h is U+0000), so the mapping goes back and forth.
char32_t toUnicode(uint8_t byte, Encoding encoding);
// The inverse of toUnicode; a control character U+0001-U+001F or U+007F is also taken as its own
// byte (a tab or a carriage return typed at a terminal). None for a character the encoding lacks.
std::optional<uint8_t> fromUnicode(char32_t ch, Encoding encoding);
// What a screen cell holding `byte` shows: toUnicode, except that 00h (U+0000) shows blank.
char32_t screenGlyph(uint8_t byte, Encoding encoding);

void appendUtf8(std::string& out, char32_t ch);
// Decodes UTF-8; a malformed sequence yields U+FFFD for each bad byte.
std::u32string decodeUtf8(std::string_view text);
// Where the first byte that belongs to no well-formed UTF-8 character is, or none when the
// whole text is UTF-8.
std::optional<std::size_t> firstMalformedUtf8(std::string_view text);

// Bytes of one encoding to UTF-8 text (control bytes as their screen glyphs when asked,
// otherwise passed through as they are).
std::string bytesToUtf8(std::string_view bytes, Encoding encoding, bool controlGlyphs);

}  // namespace encoding
