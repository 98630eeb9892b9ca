// Where the console driver keeps its resident part, as offsets from its program prefix
// (segment = PSP). A later run finds the signature at the address vector 9 holds, minus 2.
#pragma once
#include <cstdint>

#include "condrv/alt_font.h"

namespace condrv {

inline constexpr uint16_t DRIVER_SIGNATURE = 0x5555;

inline constexpr uint16_t ALT_MODE_AT = 0x100;        // byte: 0 main encoding, 1 alternative
inline constexpr uint16_t SIGNATURE_AT = 0x101;       // word DRIVER_SIGNATURE
inline constexpr uint16_t KEYBOARD_ENTRY_AT = 0x103;  // keyboardInterrupt, right after the signature
inline constexpr uint16_t SAVED_INT09_AT = 0x120;     // far addresses of the previous handlers
inline constexpr uint16_t SAVED_INT16_AT = 0x124;
inline constexpr uint16_t SAVED_INT17_AT = 0x128;
inline constexpr uint16_t SAVED_INT1F_AT = 0x12C;
inline constexpr uint16_t PRINTER_TABLE_AT = 0x130;   // 128 bytes
inline constexpr uint16_t ALT_FONT_AT = 0x1B0;        // 1024 bytes, what vector 1Fh points at
inline constexpr uint16_t KEY_FILTER_ENTRY_AT = 0x5B0;
inline constexpr uint16_t PRINTER_FILTER_ENTRY_AT = 0x5D0;

// The program prefix and everything before the installation code.
inline constexpr uint16_t RESIDENT_BYTES = 1638;

// In the installation part, dropped with it: the Ctrl+C handler used while installing.
inline constexpr uint16_t INSTALL_CTRL_C_ENTRY_AT = 0x700;

static_assert(KEYBOARD_ENTRY_AT == SIGNATURE_AT + 2);
static_assert(PRINTER_TABLE_AT + 128 <= ALT_FONT_AT);
static_assert(ALT_FONT_AT + ALT_FONT_SIZE <= KEY_FILTER_ENTRY_AT);
static_assert(PRINTER_FILTER_ENTRY_AT + 0x20 <= RESIDENT_BYTES);
static_assert(INSTALL_CTRL_C_ENTRY_AT >= RESIDENT_BYTES);

}  // namespace condrv
