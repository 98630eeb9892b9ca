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

}  // namespace telecode
