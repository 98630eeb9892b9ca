// The ZELTAR keyboard: which scan codes (platform/scan_codes.h) type which key, and what the BIOS keyboard handler makes of them. The keyboard has a Latin
// and a Cyrillic layer (ЙЦУКЕН), switched by its РУС/ЛАТ key; the BIOS delivers Cyrillic
// letters as main-encoding bytes with the scan code of their key.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/scan_codes.h"

namespace machine {

// The scan codes (makes and breaks in order) that type one character given as a main-encoding
// byte, from the layer `cyrillic` names; switches layers as needed and leaves `cyrillic` as
// the keyboard is afterwards. Empty when no key of the keyboard gives the byte.
std::vector<uint8_t> scanCodesForByte(uint8_t mainByte, bool& cyrillic);

// The scan codes of a named key: enter tab shift+tab esc backspace up down left right home end
// pgup pgdn ins del f1..f10 alt+f1..alt+f10 both-shifts ctrl+break. None for an unknown name.
std::optional<std::vector<uint8_t>> scanCodesForKeyName(std::string_view name);

// What the BIOS keyboard handler puts in the key buffer for a make code with the given shift
// state (0040:0017h bits) and layer; none for keys that give no character (shifts, the layer
// key, Alt+keypad digits, which the handler collects itself).
struct BiosKey {
    uint8_t ch = 0;
    uint8_t scan = 0;
};
std::optional<BiosKey> biosKeyFor(uint8_t make, uint8_t shiftFlags, bool cyrillic);

// The make code of the key with the Latin letter `letter` (a-z), 0 for any other character.
uint8_t letterKeyMake(char letter);

// Keypad keys 47h-53h: the extended key without Num Lock; the digit the Alt+keypad entry takes
// (-1 for any other key).
constexpr int keypadDigit(uint8_t make) {
    using namespace platform;
    switch (make) {
        case SCAN_HOME: return 7; case SCAN_UP: return 8; case SCAN_PGUP: return 9;
        case SCAN_LEFT: return 4; case SCAN_KEYPAD_5: return 5; case SCAN_RIGHT: return 6;
        case SCAN_END: return 1; case SCAN_DOWN: return 2; case SCAN_PGDN: return 3;
        case SCAN_INS: return 0;
        default: return -1;
    }
}

}  // namespace machine
