// The BIOS data area (segment 0040h) and the other fixed low-memory locations of the ZELTAR
// PC: where the BIOS keeps its state, and what programs read there directly.
#pragma once
#include <cstdint>

#include "platform/far.h"

namespace platform {

inline constexpr uint16_t BDA_SEGMENT = 0x0040;

inline constexpr FarPtr BDA_SERIAL_BASE{BDA_SEGMENT, 0x0000};   // word: the serial adapter's base port, 0 if none
inline constexpr FarPtr BDA_PRINTER_BASE{BDA_SEGMENT, 0x0008};  // word: the first printer's base port
inline constexpr FarPtr BDA_EQUIPMENT{BDA_SEGMENT, 0x0010};     // word: the equipment list of int 11h
inline constexpr FarPtr BDA_MEMORY_KB{BDA_SEGMENT, 0x0013};     // word: conventional memory in KiB
inline constexpr FarPtr BDA_KEYBOARD_FLAGS{BDA_SEGMENT, 0x0017};  // byte: the KEY_FLAG_ bits below
inline constexpr FarPtr BDA_ALT_ENTRY{BDA_SEGMENT, 0x0019};     // byte: the Alt+keypad number so far
inline constexpr FarPtr BDA_KEY_HEAD{BDA_SEGMENT, 0x001A};      // word: offset of the next key to read
inline constexpr FarPtr BDA_KEY_TAIL{BDA_SEGMENT, 0x001C};      // word: offset where the next key goes
inline constexpr FarPtr BDA_VIDEO_MODE{BDA_SEGMENT, 0x0049};    // byte: current video mode
inline constexpr FarPtr BDA_COLUMNS{BDA_SEGMENT, 0x004A};       // word: text columns
inline constexpr FarPtr BDA_PAGE_SIZE{BDA_SEGMENT, 0x004C};     // word: bytes of one video page
inline constexpr FarPtr BDA_PAGE_START{BDA_SEGMENT, 0x004E};    // word: offset of the active page
inline constexpr FarPtr BDA_CURSOR_POS{BDA_SEGMENT, 0x0050};    // 8 words, one a page: row high, column low
inline constexpr FarPtr BDA_CURSOR_SHAPE{BDA_SEGMENT, 0x0060};  // word: start line high, end line low
inline constexpr FarPtr BDA_ACTIVE_PAGE{BDA_SEGMENT, 0x0062};   // byte
inline constexpr FarPtr BDA_CRTC_PORT{BDA_SEGMENT, 0x0063};     // word: the CRT controller's index port
inline constexpr FarPtr BDA_MODE_CONTROL{BDA_SEGMENT, 0x0065};  // byte: the last value written to 3D8h
inline constexpr FarPtr BDA_TICK_COUNT{BDA_SEGMENT, 0x006C};    // dword: timer ticks since midnight
inline constexpr FarPtr BDA_MIDNIGHT{BDA_SEGMENT, 0x0070};      // byte: set when the count passed midnight
inline constexpr FarPtr BDA_BREAK{BDA_SEGMENT, 0x0071};         // byte: BREAK_SEEN below
inline constexpr FarPtr BDA_KEY_BUFFER_START{BDA_SEGMENT, 0x0080};  // word: offset of the key buffer
inline constexpr FarPtr BDA_KEY_BUFFER_END{BDA_SEGMENT, 0x0082};    // word: offset just past it
inline constexpr FarPtr BDA_LAST_ROW{BDA_SEGMENT, 0x0084};      // byte: rows on the screen less one
inline constexpr FarPtr PRINT_SCREEN_STATUS{0x0000, 0x0500};    // byte: 0 idle/ok, 1 running, FFh error

// The key buffer: 16 words at 0040:001Eh (15 keys usable), character low, scan code high.
inline constexpr uint16_t KEY_BUFFER_FIRST = 0x001E, KEY_BUFFER_END = 0x003E;
inline constexpr uint16_t KEY_BUFFER_BYTES = KEY_BUFFER_END - KEY_BUFFER_FIRST;
// The keys it holds when full: one word always stays free, so that head == tail means empty.
inline constexpr uint16_t KEY_BUFFER_KEYS = KEY_BUFFER_BYTES / 2 - 1;

// Bits of BDA_KEYBOARD_FLAGS.
inline constexpr uint8_t KEY_FLAG_RIGHT_SHIFT = 0x01, KEY_FLAG_LEFT_SHIFT = 0x02, KEY_FLAG_CTRL = 0x04,
                         KEY_FLAG_ALT = 0x08, KEY_FLAG_SCROLL_LOCK = 0x10, KEY_FLAG_NUM_LOCK = 0x20,
                         KEY_FLAG_CAPS_LOCK = 0x40, KEY_FLAG_INSERT = 0x80;

// The bit of BDA_BREAK the BIOS sets at Ctrl+Break; it stays set until a program clears it.
inline constexpr uint8_t BREAK_SEEN = 0x80;

inline constexpr uint32_t TICKS_PER_DAY = 0x1800B0;  // the tick count wraps to 0 at midnight

inline constexpr uint16_t VIDEO_SEGMENT = 0xB800;  // colour text screen

}  // namespace platform
