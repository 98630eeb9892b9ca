// Message texts are kept in the source as UTF-8 and printed in the machine's main encoding,
// where the Cyrillic letters А-я sit at B0h-EFh (the ISO 8859-5 positions).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace condrv {

// Converts printable ASCII, control bytes and the letters А-я; returns false at any other
// character (and leaves `out`, when given, with what came before it).
constexpr bool toMainEncoding(std::string_view utf8, std::string* out) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        uint8_t lead = uint8_t(utf8[i]);
        if (lead < 0x80) {
            if (out) out->push_back(char(lead));
            continue;
        }
        if ((lead & 0xE0) != 0xC0 || i + 1 >= utf8.size()) return false;
        uint8_t trail = uint8_t(utf8[i + 1]);
        if ((trail & 0xC0) != 0x80) return false;
        unsigned cp = (lead & 0x1Fu) << 6 | (trail & 0x3Fu);
        if (cp < 0x410 || cp > 0x44F) return false;
        if (out) out->push_back(char(0xB0 + (cp - 0x410)));
        ++i;
    }
    return true;
}

inline std::string mainEncoded(std::string_view utf8) {
    std::string out;
    toMainEncoding(utf8, &out);
    return out;
}

}  // namespace condrv
