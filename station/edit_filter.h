// What the directive editor stores for each typed byte: capitals, digits, space and the
// sendable punctuation; small letters become capitals; 0 refuses the byte. Every stored byte
// has a telegraph code, so a directive never holds an unsendable character.
#pragma once
#include <array>
#include <cstdint>

namespace station {

constexpr std::array<uint8_t, 256> makeEditFilter() {
    std::array<uint8_t, 256> f{};
    auto same = [&](int from, int to) {
        for (int b = from; b <= to; ++b) f[b] = uint8_t(b);
    };
    same(0x20, 0x20);
    same(0x27, 0x29);
    same(0x2B, 0x3A);
    same(0x3D, 0x3D);
    same(0x3F, 0x3F);
    same(0x41, 0x5A);
    for (int b = 0x61; b <= 0x7A; ++b) f[b] = uint8_t(b - 0x20);
    same(0x80, 0x9F);
    for (int b = 0xA0; b <= 0xAF; ++b) f[b] = uint8_t(b - 0x20);
    for (int b = 0xE0; b <= 0xEF; ++b) f[b] = uint8_t(b - 0x50);
    f[0xF0] = 0x85;  // Ё is sent as Е
    f[0xF1] = 0x85;
    return f;
}

inline constexpr std::array<uint8_t, 256> EDIT_FILTER = makeEditFilter();

}  // namespace station
