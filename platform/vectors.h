// The interrupt vectors that programs, the BIOS and DOS meet at, by number, named once.
#pragma once
#include <cstdint>

#include "platform/port_map.h"

namespace platform {

// Hardware interrupts, through the 8259 (IRQ n at vector 08h + n).
inline constexpr uint8_t VECTOR_TIMER = IRQ_VECTOR_BASE + IRQ_TIMER;                    // 08h
inline constexpr uint8_t VECTOR_KEYBOARD = IRQ_VECTOR_BASE + IRQ_KEYBOARD;              // 09h
inline constexpr uint8_t VECTOR_SERIAL_ADAPTER = IRQ_VECTOR_BASE + IRQ_SERIAL_ADAPTER;  // 0Bh
// BIOS services and hooks.
inline constexpr uint8_t VECTOR_VIDEO = 0x10;
inline constexpr uint8_t VECTOR_KEY_SERVICE = 0x16;
inline constexpr uint8_t VECTOR_PRINTER = 0x17;
inline constexpr uint8_t VECTOR_TIME_OF_DAY = 0x1A;
inline constexpr uint8_t VECTOR_CTRL_BREAK = 0x1B;  // the BIOS calls it at Ctrl+Break
inline constexpr uint8_t VECTOR_TIMER_TICK = 0x1C;  // the BIOS calls it at every timer tick
inline constexpr uint8_t VECTOR_HIGH_FONT = 0x1F;   // points at the glyphs of characters 80h-FFh
// DOS.
inline constexpr uint8_t VECTOR_CTRL_C = 0x23;  // DOS calls it at Ctrl+C

}  // namespace platform
