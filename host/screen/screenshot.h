// Writes the emulated screen as a PNG picture of 8x8 glyphs: characters 00h-7Fh in the machine's
// own, 80h-FFh in the font the caller gives (the console driver's). A build without libpng
// writes nothing and says so.
#pragma once
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "machine/screen.h"

namespace host::screen {

// 128 glyphs of 8 rows, bit 7 the leftmost pixel: the characters 80h-FFh of the alternative
// encoding (cp866), as the console driver's font holds them.
using HighFont = std::array<uint8_t, 128 * 8>;

// Draws the snapshot (each cell in the encoding the adapter shows, with the 16 text colours)
// and writes it to `path`. Returns false with `error` set when it cannot.
bool writeScreenshotPng(const machine::ScreenSnapshot& screen, const HighFont& highFont,
                        const std::filesystem::path& path, std::string& error);

}  // namespace host::screen
