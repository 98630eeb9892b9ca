// The byte the printer gets for each character 80h-FFh of the alternative encoding: the printer
// works in the machine's main encoding, so each character goes out as the byte the main
// encoding shows it at (letters move up by 30h, box drawing is permuted onto the main
// encoding's box-drawing block, and E0h-FFh are the same in both).
#pragma once
#include <array>
#include <cstdint>

#include "encoding/text.h"

namespace condrv {

constexpr std::array<uint8_t, 128> makePrinterTable() {
    std::array<uint8_t, 128> t{};
    for (int c = 0x80; c < 0x100; ++c) {
        char32_t shown = encoding::toUnicode(uint8_t(c), encoding::Encoding::Cp866);
        // value(): a character the main encoding lacked would stop the build here.
        t[std::size_t(c - 0x80)] = encoding::fromUnicode(shown, encoding::Encoding::Main).value();
    }
    return t;
}

// Indexed by (character - 80h).
inline constexpr std::array<uint8_t, 128> PRINTER_TABLE = makePrinterTable();

}  // namespace condrv
