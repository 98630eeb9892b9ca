/*
 * Puts one code into words by trying the shifts first, then the format codes, and last the cp866
 * table of the current register. The caller keeps one register per direction of traffic and passes
 * it back with each code, in the order sent.
 */
#include "host/lines/line_trace_words.h"

#include "encoding/encoding.h"
#include "telecode/telecode.h"

namespace host::lines {
namespace {

const char* registerName(uint8_t reg) {
    switch (reg) {
    case telecode::REGISTER_CYRILLIC: return "Cyrillic";
    case telecode::REGISTER_FIGURES: return "figures";
    case telecode::REGISTER_LATIN: return "Latin";
    default: return "no register yet";
    }
}

}  // namespace

std::string codeInWords(uint8_t code, uint8_t& reg) {
    code &= telecode::CODE_MASK;
    std::string text = "code " + std::to_string(code);
    // Zero means the code is no shift, which fits 0 standing for no register in `reg`.
    if (const uint8_t shift = telecode::shiftRegister(code)) {
        reg = shift;
        return text + " (" + registerName(shift) + " shift)";
    }
    // The line's format codes mean the same in every register.
    if (code == 8) return text + " (CR)";
    if (code == 2) return text + " (LF)";
    if (code == 4) return text + " (blank)";
    // Must come before the table lookup, which needs a real register as its index.
    if (reg == 0) return text + " (no register yet)";
    const uint8_t byte = telecode::decodeTable(telecode::Variant::Cp866)[reg][code];
    std::string ch;
    switch (byte) {
    case 0: ch = "nothing"; break;
    default:
        // Control bytes are given by number, so a byte of 10 reads "control 10" and cannot break
        // the event's single line.
        if (byte < 0x20 || byte == 0x7F) ch = "control " + std::to_string(byte);
        else ch = "'" + encoding::bytesToUtf8(std::string(1, char(byte)), encoding::Encoding::Cp866, false) + "'";
    }
    return text + " (" + registerName(reg) + " " + ch + ")";
}

}  // namespace host::lines
