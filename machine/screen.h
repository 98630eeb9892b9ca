// A picture of the text screen as the adapter shows it, handed from the machine to the front ends.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/bios.h"

namespace machine {

inline constexpr int SCREEN_COLUMNS = platform::SCREEN_COLUMNS;
inline constexpr int SCREEN_ROWS = platform::SCREEN_ROWS;

struct ScreenSnapshot {
    std::array<uint8_t, SCREEN_COLUMNS * SCREEN_ROWS * 2> cells{};  // character, attribute, row-major
    bool altEncoding = false;  // the adapter's switch: cp866 shown instead of the main encoding
    bool displayOn = true;     // port 3D8h bit 3
    uint8_t cursorRow = 0, cursorColumn = 0;
    bool cursorOnScreen = true;  // false: the cursor register points outside the cells shown
    uint16_t cursorShape = 0x0607;  // start line high (bit 5 hides the cursor), end line low
    bool cursorVisible() const { return cursorOnScreen && (cursorShape & platform::CURSOR_HIDDEN) == 0; }
    uint8_t character(int row, int column) const { return cells[(row * SCREEN_COLUMNS + column) * 2]; }
    uint8_t attribute(int row, int column) const { return cells[(row * SCREEN_COLUMNS + column) * 2 + 1]; }
};

}  // namespace machine
