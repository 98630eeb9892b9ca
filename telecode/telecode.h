// The 5-bit telegraph code of the teleprinter line (three registers: Cyrillic letters, figures,
// Latin letters) and the two tables that turn codes into characters and back, each in a cp866
// and an ISO 8859-5 variant.
#pragma once
#include <array>
#include <cstdint>

namespace telecode {

// A code is five bits: what a line delivers is cut to them.
inline constexpr uint8_t CODE_MASK = 0x1F;

inline constexpr uint8_t REGISTER_CYRILLIC = 1;  // selected by code 0
inline constexpr uint8_t REGISTER_FIGURES = 2;   // selected by code 27
inline constexpr uint8_t REGISTER_LATIN = 3;     // selected by code 31

// The code that selects each register, indexed by register (entry 0 unused).
inline constexpr std::array<uint8_t, 4> SHIFT_CODE{0x00, 0x00, 0x1B, 0x1F};

enum class Variant { Cp866, Iso8859_5 };

// [register][code]: the character byte, 0 for the three shift codes. Row 0 is unused (zeros).
using DecodeTable = std::array<std::array<uint8_t, 32>, 4>;
// [character]: register * 32 + code, 0 when the character cannot be sent.
using EncodeTable = std::array<uint8_t, 256>;

const DecodeTable& decodeTable(Variant variant);
const EncodeTable& encodeTable(Variant variant);

// Decodes one received code with the caller's receive register (starts at 1); returns the
// character, or 0 when the code only changed the register.
uint8_t decodeCode(uint8_t code, uint8_t& rxRegister, const DecodeTable& table);

// Encodes one character with the caller's transmit register (starts at 0), handing the sink
// zero, one or two codes in line order.
template <class Sink>
void encodeChar(uint8_t ch, uint8_t& txRegister, const EncodeTable& table, Sink&& sink) {
    uint8_t entry = table[ch];
    uint8_t reg = (entry >> 5) & 3;
    uint8_t code = entry & CODE_MASK;
    if (reg != 0 && reg != txRegister) {
        sink(SHIFT_CODE[reg]);
        txRegister = reg;
    }
    if (code != 0) sink(code);
}

// The senders' line-end rule: 13 (Enter) goes out as carriage return then line feed, 0 (the
// first half of an extended key) sends nothing, every other byte is encoded as it is.
template <class Sink>
void encodeKey(uint8_t ch, uint8_t& txRegister, const EncodeTable& table, Sink&& sink) {
    if (ch == 0) return;
    if (ch == 13) {
        encodeChar(13, txRegister, table, sink);
        encodeChar(10, txRegister, table, sink);
        return;
    }
    encodeChar(ch, txRegister, table, sink);
}

// The senders' queue entries: an EncodeTable entry (register * 32 + code) per character, the
// shifts left out. The sender puts the shift on the line when it takes the entry, if the line
// is then in another register: what the far end sent in the meantime moves the register too.
template <class Sink>
void encodeKeyEntries(uint8_t ch, const EncodeTable& table, Sink&& sink) {
    if (ch == 0) return;
    if (ch == 13) {
        sink(table[13]);
        sink(table[10]);
        return;
    }
    if (table[ch] != 0) sink(table[ch]);
}

// The register a shift code selects, 0 for every other code.
constexpr uint8_t shiftRegister(uint8_t code) {
    return code == SHIFT_CODE[REGISTER_CYRILLIC] ? REGISTER_CYRILLIC
           : code == SHIFT_CODE[REGISTER_FIGURES] ? REGISTER_FIGURES
           : code == SHIFT_CODE[REGISTER_LATIN]   ? REGISTER_LATIN
                                                  : 0;
}

// The register the line is in, as a sender keeps it: moved by every shift heard on the line
// (the far end's and the echoes of its own) and by every shift it sends. 0 until the first:
// the first character is always preceded by its shift.
class LineRegister {
public:
    void heard(uint8_t code) {
        if (uint8_t reg = shiftRegister(code & 0x1F)) register_ = reg;
    }
    // The code to send for a queue `entry`: its register's shift when the line is in another
    // one (then `entryDone` is false and the entry is sent at the next turn), else its code.
    uint8_t nextCode(uint8_t entry, bool& entryDone) {
        const uint8_t reg = (entry >> 5) & 3;
        entryDone = reg == 0 || reg == register_;
        if (entryDone) return entry & 0x1F;
        register_ = reg;
        return SHIFT_CODE[reg];
    }
    uint8_t value() const { return register_; }

private:
    uint8_t register_ = 0;
};

}  // namespace telecode
