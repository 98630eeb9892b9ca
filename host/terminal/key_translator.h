// What the terminal's key events type on the ZELTAR keyboard: scan code sequences (make and
// break codes in order) for the machine's keyboard controller.
#pragma once
#include <cstdint>
#include <vector>

#include "host/terminal/key_parser.h"

namespace host::terminal {

class KeyTranslator {
public:
    // The scan codes for one key event; empty when the ZELTAR keyboard has no such key (a
    // character of neither layer) or the event is for the host (StopMachine).
    std::vector<uint8_t> scanCodes(const KeyEvent& event);

private:
    void releaseHeldShifts(std::vector<uint8_t>& out);

    bool cyrillic_ = false;  // the keyboard's layer as our own РУС/ЛАТ presses left it
    bool leftShiftHeld_ = false, rightShiftHeld_ = false;  // from the terminal's press reports
};

}  // namespace host::terminal
