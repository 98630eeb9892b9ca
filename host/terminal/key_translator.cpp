#include "host/terminal/key_translator.h"

#include <array>

#include "encoding/encoding.h"
#include "machine/keyboard_layout.h"
#include "platform/scan_codes.h"

namespace host::terminal {
namespace {

// Set 1 make codes of the letter keys a-z (the Latin layer's positions).
constexpr std::array<uint8_t, 26> LETTER_SCAN = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};

}  // namespace

void KeyTranslator::releaseHeldShifts(std::vector<uint8_t>& out) {
    // A key typed while the terminal reports a Shift held carries its own shift state in its
    // scan codes; a Shift left down would change what the BIOS makes of them.
    if (leftShiftHeld_) out.push_back(platform::SCAN_LEFT_SHIFT | platform::BREAK_BIT);
    if (rightShiftHeld_) out.push_back(platform::SCAN_RIGHT_SHIFT | platform::BREAK_BIT);
    leftShiftHeld_ = rightShiftHeld_ = false;
}

std::vector<uint8_t> KeyTranslator::scanCodes(const KeyEvent& event) {
    std::vector<uint8_t> out;
    switch (event.kind) {
    case KeyKind::ShiftPress: {
        bool& held = event.right ? rightShiftHeld_ : leftShiftHeld_;
        held = true;
        out.push_back(event.right ? platform::SCAN_RIGHT_SHIFT : platform::SCAN_LEFT_SHIFT);
        return out;
    }
    case KeyKind::ShiftRelease: {
        bool& held = event.right ? rightShiftHeld_ : leftShiftHeld_;
        if (!held) return out;  // already released before a key typed meanwhile
        held = false;
        out.push_back(uint8_t((event.right ? platform::SCAN_RIGHT_SHIFT : platform::SCAN_LEFT_SHIFT) | platform::BREAK_BIT));
        return out;
    }
    case KeyKind::StopMachine:
    case KeyKind::CallKey:
    case KeyKind::WhoAreYou:
    case KeyKind::Answerback:
        return out;
    default:
        break;
    }
    releaseHeldShifts(out);
    switch (event.kind) {
    case KeyKind::Text: {
        const auto byte = encoding::fromUnicode(event.ch, encoding::Encoding::Main);
        if (!byte) return out;
        const auto codes = machine::scanCodesForByte(*byte, cyrillic_);
        out.insert(out.end(), codes.begin(), codes.end());
        return out;
    }
    case KeyKind::Named: {
        if (const auto codes = machine::scanCodesForKeyName(event.name)) out.insert(out.end(), codes->begin(), codes->end());
        return out;
    }
    case KeyKind::BothShifts: {
        const auto codes = machine::scanCodesForKeyName("both-shifts");
        if (codes) out.insert(out.end(), codes->begin(), codes->end());
        return out;
    }
    case KeyKind::Ctrl: {
        if (event.ch < U'a' || event.ch > U'z') return out;
        const uint8_t letter = LETTER_SCAN[event.ch - U'a'];
        out.insert(out.end(), {platform::SCAN_CTRL, letter, uint8_t(letter | platform::BREAK_BIT), uint8_t(platform::SCAN_CTRL | platform::BREAK_BIT)});
        return out;
    }
    default:
        return out;
    }
}

}  // namespace host::terminal
