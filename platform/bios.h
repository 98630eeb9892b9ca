// ROM BIOS services as programs call them: each helper loads the registers and issues the
// software interrupt through the vector table, so resident filters hooked on a vector see the call.
#pragma once
#include <cstdint>
#include <optional>

#include "platform/bios_data.h"
#include "platform/cpu.h"
#include "platform/far.h"

namespace platform {

inline constexpr uint16_t CURSOR_HIDDEN = 0x2000;           // cursor shape with bit 5 of the start line set

// The colour text screen the BIOS sets up: 80 columns by 25 rows, two bytes a cell (character,
// attribute), row after row.
inline constexpr int SCREEN_COLUMNS = 80;
inline constexpr int SCREEN_ROWS = 25;
inline constexpr int SCREEN_CELLS = SCREEN_COLUMNS * SCREEN_ROWS;
inline constexpr int SCREEN_ROW_BYTES = SCREEN_COLUMNS * 2;

// A key as int 16h reports it: character in the low byte, scan code in the high byte.
struct Key {
    uint8_t ch = 0;
    uint8_t scan = 0;
};

struct CursorInfo {
    uint8_t row = 0, column = 0;
    uint16_t shape = 0;
};

class Bios {
public:
    explicit Bios(Cpu& cpu) : cpu_(cpu) {}

    // Video, int 10h.
    void setVideoMode(uint8_t mode);                             // 00h
    void setCursorShape(uint16_t shape);                         // 01h: start line high, end line low
    void setCursorPos(uint8_t row, uint8_t column, uint8_t page = 0);  // 02h
    CursorInfo cursor(uint8_t page = 0);                         // 03h
    // 06h: scroll the window up by `lines` (0 clears it), filling with blanks of `attr`.
    void scrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right);
    uint16_t readCharAttr(uint8_t page = 0);                     // 08h: char low, attribute high
    void writeCharAttr(uint8_t ch, uint8_t attr, uint16_t count = 1, uint8_t page = 0);  // 09h
    void teletype(uint8_t ch, uint8_t page = 0);                 // 0Eh: CR, LF, BEL, BS handled
    uint8_t videoMode();                                         // 0Fh

    // Keyboard, int 16h.
    Key readKey();                     // 00h: waits for a key
    std::optional<Key> peekKey();      // 01h: the waiting key, left in the buffer; none when empty
    uint8_t shiftFlags();              // 02h

    // Printer, int 17h function 00h: prints one character, returns the status byte (AH).
    uint8_t printChar(uint8_t ch, uint16_t printer = 0);

private:
    Regs call(uint8_t vector, Regs regs);
    Cpu& cpu_;
};

// Key reading in the form the station and the terminal programs use: a key whose character
// byte is 0 (an extended key) yields 0 first and its scan code on the next read.
class KeyReader {
public:
    explicit KeyReader(Bios& bios) : bios_(bios) {}
    bool keyPressed();   // a key (or the second half of an extended key) is waiting
    uint8_t readKey();   // waits

private:
    Bios& bios_;
    std::optional<uint8_t> pendingScan_;
};

}  // namespace platform
