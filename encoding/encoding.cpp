// The two encodings of the machine through their tables, and UTF-8 in and out.
#include "encoding/encoding.h"

namespace encoding {

char32_t screenGlyph(uint8_t byte, Encoding encoding) {
    return byte == 0 ? U' ' : toUnicode(byte, encoding);
}

void appendUtf8(std::string& out, char32_t ch) {
    // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written instead and the
    // output stays well-formed.
    if (ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        // Ж U+0416 gives D0h 96h: the top five bits go in the lead byte, the low six in the next.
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

std::u32string decodeUtf8(std::string_view text) {
    std::u32string out;
    // Each step takes at least one byte, so there are never more code points than bytes.
    out.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = decodeUtf8Step(text);
        out.push_back(step.ch);
        // A bad sequence is skipped one byte at a time: a text of just E2h 82h yields two U+FFFD.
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
    // Only an estimate: box drawing characters take three bytes each, so the string may still
    // grow.
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const uint8_t b = static_cast<uint8_t>(c);
        // Without controlGlyphs, 0Ah stays a line feed; with it, 0Ah becomes U+25D9 and 00h a
        // space. Bytes from 20h up, except 7Fh, convert the same way in either case.
        if (b < 0x20 || b == 0x7F)
            appendUtf8(out, controlGlyphs ? screenGlyph(b, encoding) : static_cast<char32_t>(b));
        else
            appendUtf8(out, toUnicode(b, encoding));
    }
    return out;
}

}  // namespace encoding
