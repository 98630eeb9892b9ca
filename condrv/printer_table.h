// The byte the printer gets for each character 80h-FFh of the alternative encoding: the printer
// works in the machine's main encoding, so letters move up by 30h, box drawing is permuted onto
// the main encoding's box-drawing block, and E0h-FFh are the same in both.
#pragma once
#include <array>
#include <cstdint>

namespace condrv {

inline constexpr std::array<uint8_t, 48> PRINTER_BOX_BYTES = {
    0x9B, 0x9C, 0x9D, 0xA5, 0xA7, 0x83, 0x84, 0x85, 0x86, 0x97, 0x95, 0x91, 0x92, 0x8B, 0x8C, 0xA1,
    0xA3, 0xA8, 0xA6, 0xA9, 0xA4, 0xAA, 0x8D, 0x8E, 0x93, 0x90, 0x98, 0x96, 0x99, 0x94, 0x9A, 0x80,
    0x81, 0x82, 0x87, 0x88, 0x89, 0x8A, 0x8F, 0x9E, 0x9F, 0xA2, 0xA0, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,
};

constexpr std::array<uint8_t, 128> makePrinterTable() {
    std::array<uint8_t, 128> t{};
    for (int c = 0x80; c < 0x100; ++c) {
        uint8_t out = uint8_t(c);
        if (c < 0xB0) out = uint8_t(c + 0x30);
        else if (c < 0xE0) out = PRINTER_BOX_BYTES[std::size_t(c - 0xB0)];
        t[std::size_t(c - 0x80)] = out;
    }
    return t;
}

// Indexed by (character - 80h).
inline constexpr std::array<uint8_t, 128> PRINTER_TABLE = makePrinterTable();

}  // namespace condrv
