// The I/O ports of the ZELTAR PC, each register with one name, as the programs address them
// and the machine serves them.
#pragma once
#include <cstdint>

namespace platform {

// --- 8259 interrupt controller ---
inline constexpr uint16_t PIC_COMMAND = 0x20;  // written: initialisation and end-of-interrupt commands
inline constexpr uint16_t PIC_MASK = 0x21;     // the interrupt mask: bit n set masks IRQ n
inline constexpr uint8_t PIC_EOI = 0x20;           // non-specific end of interrupt
inline constexpr uint8_t PIC_SPECIFIC_EOI = 0x60;  // plus the IRQ number

inline constexpr uint8_t IRQ_TIMER = 0, IRQ_KEYBOARD = 1, IRQ_SERIAL_ADAPTER = 3, IRQ_COM1 = 4;
inline constexpr uint8_t IRQ_VECTOR_BASE = 0x08;  // IRQ n arrives through vector 08h + n
constexpr uint8_t irqMaskBit(uint8_t irq) { return uint8_t(1u << irq); }

// --- 8253 system timer: counter 0 raises IRQ 0 ---
inline constexpr uint16_t PIT_COUNTER0 = 0x40, PIT_COUNTER1 = 0x41, PIT_COUNTER2 = 0x42, PIT_CONTROL = 0x43;
inline constexpr uint32_t PIT_INPUT_HZ = 1'193'182;
inline constexpr uint32_t BIOS_TICK_DIVISOR = 65'536;  // the BIOS's count: about 18.2 ticks a second

// --- Keyboard controller ---
inline constexpr uint16_t KEYBOARD_DATA = 0x60;    // the scan code the keyboard sent
inline constexpr uint16_t SYSTEM_CONTROL = 0x61;   // port B
inline constexpr uint16_t KEYBOARD_STATUS = 0x64;  // bit 0: a code waits in KEYBOARD_DATA
inline constexpr uint8_t KEYBOARD_OUTPUT_FULL = 0x01;

// --- Printer adapter at 278h; its data latch carries the station's line control byte ---
inline constexpr uint16_t PRINTER_BASE = 0x278;
inline constexpr uint16_t LINE_CONTROL_PORT = PRINTER_BASE + 0;  // the data latch
inline constexpr uint16_t PRINTER_STATUS = PRINTER_BASE + 1;
inline constexpr uint16_t PRINTER_CONTROL = PRINTER_BASE + 2;

// --- Colour text adapter with the ZELTAR encoding switch ---
inline constexpr uint16_t VIDEO_PORTS_FIRST = 0x3D0, VIDEO_PORTS_LAST = 0x3DF;  // the adapter's range
inline constexpr uint16_t CRTC_INDEX = 0x3D4;  // selects the CRT controller register CRTC_DATA reaches
inline constexpr uint16_t CRTC_DATA = 0x3D5;
inline constexpr uint16_t VIDEO_MODE_CONTROL = 0x3D8;
inline constexpr uint16_t VIDEO_STATUS = 0x3DA;
inline constexpr uint16_t ALT_ENCODING_ON = 0x3DB;   // ZELTAR: any byte selects the alternative encoding
inline constexpr uint16_t ALT_ENCODING_OFF = 0x3DC;  // ZELTAR: any byte selects the main encoding
// On a plain adapter 3DBh clears and 3DCh presets the light-pen latch, which bit 1 of the
// status shows; on the ZELTAR bit 1 does not follow them.
inline constexpr uint8_t VIDEO_STATUS_RETRACE = 0x01;    // bit 0: the display does not read memory
inline constexpr uint8_t VIDEO_STATUS_LIGHT_PEN = 0x02;  // bit 1
inline constexpr uint8_t VIDEO_STATUS_VERTICAL = 0x08;   // bit 3: vertical retrace
inline constexpr uint8_t MODE_CONTROL_VIDEO_ON = 0x08;
inline constexpr uint8_t MODE_CONTROL_TEXT_80 = 0x21;    // 80-column text, blink, display off
inline constexpr uint8_t MODE_CONTROL_TEXT_80_ON = 0x29; // the same with the display on

// CRT controller registers (through CRTC_INDEX / CRTC_DATA).
inline constexpr uint8_t CRTC_CURSOR_START = 0x0A;  // bit 5 hides the cursor
inline constexpr uint8_t CRTC_CURSOR_END = 0x0B;
inline constexpr uint8_t CRTC_START_HIGH = 0x0C;    // the first cell shown, in cells from B800:0000h
inline constexpr uint8_t CRTC_START_LOW = 0x0D;
inline constexpr uint8_t CRTC_CURSOR_HIGH = 0x0E;   // the cursor's cell, in cells from B800:0000h
inline constexpr uint8_t CRTC_CURSOR_LOW = 0x0F;

// --- The ZELTAR serial adapter: an 8253 baud-rate generator and an 8251 USART ---
inline constexpr uint16_t SERIAL_ADAPTER_BASE = 0x3F8;  // fixed; the BIOS names it at 0040:0000h
inline constexpr uint16_t SERIAL_ADAPTER_PORTS = 6;
// Registers from the base.
inline constexpr uint16_t SERIAL_TIMER_COUNTER0 = 0;  // the baud-rate clock of the USART
inline constexpr uint16_t SERIAL_TIMER_COUNTER1 = 1;
inline constexpr uint16_t SERIAL_TIMER_COUNTER2 = 2;
inline constexpr uint16_t SERIAL_TIMER_CONTROL = 3;
inline constexpr uint16_t USART_DATA = 4;
inline constexpr uint16_t USART_CONTROL = 5;  // written: the mode, then commands; read: the status
// USART status bits.
inline constexpr uint8_t USART_TX_READY = 0x01, USART_RX_READY = 0x02, USART_TX_EMPTY = 0x04,
                         USART_OVERRUN = 0x10;
// USART command bits.
inline constexpr uint8_t USART_TX_ENABLE = 0x01, USART_RX_ENABLE = 0x04, USART_ERROR_RESET = 0x10,
                         USART_INTERNAL_RESET = 0x40;

}  // namespace platform
