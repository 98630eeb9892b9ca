// The clock setter writes its texts in the alternative encoding (cp866); they are kept in the
// source as UTF-8 and converted here.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace setclock {

// ASCII and control bytes pass; А-Я go to 80h-9Fh, а-п to A0h-AFh, р-я to E0h-EFh, and the
// arrows ↑↓→← to 18h-1Bh. Returns false at any other character.
constexpr bool toCp866(std::string_view utf8, std::string* out) {
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        uint8_t lead = uint8_t(utf8[i]);
        if (lead < 0x80) {
            if (out) out->push_back(char(lead));
            continue;
        }
        unsigned cp = 0;
        std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : 0;
        if (length == 0 || i + length > utf8.size()) return false;
        cp = lead & (length == 2 ? 0x1Fu : 0x0Fu);
        for (std::size_t k = 1; k < length; ++k) {
            uint8_t trail = uint8_t(utf8[i + k]);
            if ((trail & 0xC0) != 0x80) return false;
            cp = cp << 6 | (trail & 0x3Fu);
        }
        i += length - 1;
        uint8_t byte;
        if (cp >= 0x410 && cp <= 0x43F) byte = uint8_t(0x80 + (cp - 0x410));
        else if (cp >= 0x440 && cp <= 0x44F) byte = uint8_t(0xE0 + (cp - 0x440));
        else if (cp == 0x2191) byte = 0x18;
        else if (cp == 0x2193) byte = 0x19;
        else if (cp == 0x2192) byte = 0x1A;
        else if (cp == 0x2190) byte = 0x1B;
        else return false;
        if (out) out->push_back(char(byte));
    }
    return true;
}

inline std::string cp866(std::string_view utf8) {
    std::string out;
    toCp866(utf8, &out);
    return out;
}

}  // namespace setclock
