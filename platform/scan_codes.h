// Scan codes of the ZELTAR keyboard (set 1) and the scan codes the BIOS reports with a key.
// A key's make code is its scan code; its break code has BREAK_BIT set. Keys the BIOS reports
// with a character of 0 (an extended key) come with a scan code from the second group.
#pragma once
#include <cstdint>

namespace platform {

inline constexpr uint8_t BREAK_BIT = 0x80;

// Make codes.
inline constexpr uint8_t SCAN_ESC = 0x01, SCAN_BACKSPACE = 0x0E, SCAN_TAB = 0x0F, SCAN_ENTER = 0x1C,
                         SCAN_CTRL = 0x1D, SCAN_LEFT_SHIFT = 0x2A, SCAN_RIGHT_SHIFT = 0x36,
                         SCAN_ALT = 0x38, SCAN_CAPS_LOCK = 0x3A;
inline constexpr uint8_t SCAN_F1 = 0x3B, SCAN_F10 = 0x44;  // F1 to F10 in order
inline constexpr uint8_t SCAN_NUM_LOCK = 0x45, SCAN_SCROLL_LOCK = 0x46;  // Scroll Lock is Break with Ctrl
// The keypad: the cursor keys without Num Lock, digits with it.
inline constexpr uint8_t SCAN_HOME = 0x47, SCAN_UP = 0x48, SCAN_PGUP = 0x49, SCAN_KEYPAD_MINUS = 0x4A,
                         SCAN_LEFT = 0x4B, SCAN_KEYPAD_5 = 0x4C, SCAN_RIGHT = 0x4D, SCAN_KEYPAD_PLUS = 0x4E,
                         SCAN_END = 0x4F, SCAN_DOWN = 0x50, SCAN_PGDN = 0x51, SCAN_INS = 0x52, SCAN_DEL = 0x53;
inline constexpr uint8_t SCAN_RUS_LAT = 0x5A;  // the layer key of the ZELTAR keyboard

// Scan codes only the BIOS reports (character 0). Shift+Tab comes as SCAN_TAB.
inline constexpr uint8_t SCAN_SHIFT_TAB = SCAN_TAB;
inline constexpr uint8_t SCAN_SHIFT_F1 = 0x54, SCAN_CTRL_F1 = 0x5E, SCAN_ALT_F1 = 0x68;  // to F10 in order
inline constexpr uint8_t SCAN_CTRL_LEFT = 0x73, SCAN_CTRL_RIGHT = 0x74, SCAN_CTRL_END = 0x75,
                         SCAN_CTRL_PGDN = 0x76, SCAN_CTRL_HOME = 0x77, SCAN_CTRL_PGUP = 0x84;
inline constexpr uint8_t SCAN_ALT_1 = 0x78;  // Alt+1 to Alt+= in the order of the keys
inline constexpr uint8_t SCAN_CTRL_2 = 0x03;  // Ctrl+2, the NUL character

// Function key n (1 to 10) of a group that starts at its F1 code.
constexpr uint8_t functionKey(uint8_t f1, int n) { return uint8_t(f1 + n - 1); }

}  // namespace platform
