/*
 * Turns one key event at a time into the scan codes to type, in order. A Shift press gives its
 * make code and is remembered as held until its release; events meant for the host give nothing;
 * any other event first releases the Shifts still held and then adds its own codes. The held flags
 * and the layer flag carry over between calls, so events must come in the order they were typed.
 */
#include "host/terminal/key_translator.h"

#include <array>

#include "encoding/encoding.h"
#include "machine/keyboard_layout.h"
#include "platform/scan_codes.h"

namespace host::terminal {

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
    // The release goes out before the key is looked up, so even a key without codes of its own,
    // such as Ctrl with a digit, can return Shift breaks.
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
        const uint8_t letter = machine::letterKeyMake(char(event.ch));
        // Ctrl+C gives Ctrl down, C down, C up, Ctrl up: Ctrl encloses the letter, and neither is
        // left held for the next key.
        out.insert(out.end(), {platform::SCAN_CTRL, letter, uint8_t(letter | platform::BREAK_BIT), uint8_t(platform::SCAN_CTRL | platform::BREAK_BIT)});
        return out;
    }
    default:
        return out;
    }
}

}  // namespace host::terminal
