/*
 * Turns DOS name components into UTF-8 host names, compares host names with case folded, and
 * recognises device names. The folding functions all go through foldCase, so a name folded by one
 * can be compared with a name folded by another. Nothing is kept between calls.
 */
#include "dosfs/dos_names.h"

#include <cstdint>

#include "encoding/encoding.h"

namespace dosfs {

namespace {

bool validNameByte(uint8_t b) {
    if (b < 0x20 || b == 0x7F) return false;
    static constexpr std::string_view REFUSED = "\"*+,/:;<=>?[\\]|";
    return REFUSED.find(static_cast<char>(b)) == std::string_view::npos;
}

// The two Cyrillic runs lie at different distances from their capitals: U+044F less 20h is U+042F,
// but U+0451 less 50h is U+0401. Anything else, capitals included, comes back unchanged, so
// folding twice is harmless.
char32_t foldCase(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    if (c >= 0x0430 && c <= 0x044F) return c - 0x20;  // а-я
    if (c >= 0x0450 && c <= 0x045F) return c - 0x50;  // ѐ-џ (ё among them)
    return c;
}

}  // namespace

std::optional<std::string> hostName(std::string_view component) {
    if (component.empty()) return std::nullopt;
    // This refuses "." and ".." too, so neither can come out as a host name.
    if (component.find_first_not_of('.') == std::string_view::npos) return std::nullopt;  // "...": no name
    std::string out;
    for (char c : component) {
        const uint8_t b = static_cast<uint8_t>(c);
        // One refused byte rejects the whole name; bytes from 80h up pass and are converted below.
        if (!validNameByte(b)) return std::nullopt;
        if (b < 0x80)
            out.push_back(c);
        else
            encoding::appendUtf8(out, encoding::toUnicode(b, encoding::Encoding::Main));
    }
    return out;
}

std::u32string folded(std::string_view utf8) {
    std::u32string s = encoding::decodeUtf8(utf8);
    for (char32_t& c : s) c = foldCase(c);
    return s;
}

std::string foldedUtf8(std::string_view utf8) {
    std::string out;
    for (char32_t c : folded(utf8)) encoding::appendUtf8(out, c);
    return out;
}

// Only `utf8` is folded here: `wanted` must be folded already, or its small letters never match.
bool matchesFolded(std::string_view utf8, std::u32string_view wanted) {
    for (char32_t w : wanted) {
        if (utf8.empty()) return false;
        const encoding::Utf8Step step = encoding::decodeUtf8Step(utf8);
        if (foldCase(step.ch) != w) return false;
        utf8.remove_prefix(step.length);
    }
    // Leftover characters mean a longer name: "readme.txt" does not match "README".
    return utf8.empty();
}

std::optional<DosDevice> deviceNamed(std::string_view component) {
    // Without a dot, find gives npos and substr keeps the whole component; "Con.txt" gives "Con",
    // then "CON", the console.
    const std::string_view base = component.substr(0, component.find('.'));
    if (base.size() < 3 || base.size() > 4) return std::nullopt;
    std::string upper(base);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
    static constexpr struct {
        std::string_view name;
        DosDevice device;
    } NAMES[] = {
        {"CON", DosDevice::Console},       {"PRN", DosDevice::Printer},       {"LPT1", DosDevice::Printer},
        {"NUL", DosDevice::Null},          {"LPT2", DosDevice::OtherPrinter}, {"LPT3", DosDevice::OtherPrinter},
        {"AUX", DosDevice::Serial},        {"COM1", DosDevice::Serial},       {"COM2", DosDevice::Serial},
        {"COM3", DosDevice::Serial},       {"COM4", DosDevice::Serial},
    };
    for (const auto& n : NAMES)
        if (upper == n.name) return n.device;
    return std::nullopt;
}

}  // namespace dosfs
