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

#include "encoding/tables.h"  // toUnicode
#include "encoding/text.h"    // fromUnicode and the conversion of texts

namespace encoding {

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
