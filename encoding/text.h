// Text for the machine: written in the sources as UTF-8, converted into the bytes of one of
// the machine's encodings. The conversion is constexpr, so a program's texts are converted
// while it is built, and a character its encoding lacks stops the build.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/tables.h"

namespace encoding {

struct Utf8Step {
    char32_t ch;
    std::size_t length;  // bytes taken: the whole sequence, or 1 for a bad byte
};

// One code point from the start of a non-empty text; a malformed sequence yields U+FFFD and
// takes one byte.
constexpr Utf8Step decodeUtf8Step(std::string_view text) {
    const auto byteAt = [&](std::size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byteAt(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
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
    for (std::size_t i = 1; i < length; ++i) {
        const uint8_t b = byteAt(i);
        if ((b & 0xC0) != 0x80) return {0xFFFD, 1};
        value = (value << 6) | (b & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {0xFFFD, 1};
    return {value, length};
}

// The inverse of toUnicode; a control character U+0001-U+001F or U+007F is also taken as its own
// byte (a tab or a carriage return typed at a terminal, a bell in a text). None for a character
// the encoding lacks.
constexpr std::optional<uint8_t> fromUnicode(char32_t ch, Encoding encoding) {
    if (ch >= 0x20 && ch < 0x7F) return static_cast<uint8_t>(ch);
    const CodePointTable& table = tableOf(encoding);
    for (int b = 0; b < 256; ++b)
        if (table[b] == ch) return static_cast<uint8_t>(b);
    if (ch < 0x20 || ch == 0x7F) return static_cast<uint8_t>(ch);
    return std::nullopt;
}

// Converts UTF-8 text into `out` (room for utf8.size() bytes: no character grows); the number
// of bytes written, or none at malformed UTF-8 or a character the encoding lacks.
constexpr std::optional<std::size_t> encodeInto(std::string_view utf8, Encoding encoding, char* out) {
    std::size_t written = 0;
    while (!utf8.empty()) {
        const Utf8Step step = decodeUtf8Step(utf8);
        if (step.ch == 0xFFFD && step.length == 1 && static_cast<uint8_t>(utf8[0]) >= 0x80) return std::nullopt;
        const std::optional<uint8_t> byte = fromUnicode(step.ch, encoding);
        if (!byte) return std::nullopt;
        if (out) out[written] = static_cast<char>(*byte);
        ++written;
        utf8.remove_prefix(step.length);
    }
    return written;
}

constexpr bool encodable(std::string_view utf8, Encoding encoding) {
    return encodeInto(utf8, encoding, nullptr).has_value();
}

// UTF-8 text in an encoding's bytes, at run time; none when it cannot be converted.
inline std::optional<std::string> encode(std::string_view utf8, Encoding encoding) {
    std::string out(utf8.size(), '\0');
    const std::optional<std::size_t> size = encodeInto(utf8, encoding, out.data());
    if (!size) return std::nullopt;
    out.resize(*size);
    return out;
}

// A text converted at compile time, kept in a fixed array.
template <std::size_t N>
struct EncodedText {
    char bytes[N] = {};
    std::size_t size = 0;

    constexpr std::string_view view() const { return std::string_view(bytes, size); }
    constexpr operator std::string_view() const { return view(); }
    std::string str() const { return std::string(view()); }
};

namespace detail {
// Reached only while converting a text that cannot be converted: not a constant expression,
// so the build stops at the text.
inline void textHasACharacterTheEncodingLacks() {}
}  // namespace detail

// A string literal (UTF-8) in the bytes of `encoding`, converted while the program is built:
//   constexpr auto PROMPT = encoding::encodeText("Библиотека  : ", encoding::Encoding::Main);
template <std::size_t N>
consteval EncodedText<N> encodeText(const char (&utf8)[N], Encoding encoding) {
    EncodedText<N> text;
    const std::optional<std::size_t> size = encodeInto(std::string_view(utf8, N - 1), encoding, text.bytes);
    if (!size) detail::textHasACharacterTheEncodingLacks();
    text.size = size.value_or(0);
    return text;
}

}  // namespace encoding
