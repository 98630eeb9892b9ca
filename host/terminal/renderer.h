// Draws the ZELTAR text screen on an ANSI/xterm terminal: the 80 x 25 cells with the 16 text
// colours, each character in the encoding the adapter shows, and the cursor in its position and
// shape. Only cells that changed since the last picture are written again (all of them when the
// encoding shown changes); the terminal is cleared only when its contents are unknown, so rows
// drawn beside the screen by others stay.
#pragma once
#include <optional>
#include <string>

#include "machine/screen.h"

namespace host::terminal {

struct TerminalSize {
    int columns = 0, rows = 0;
    bool operator==(const TerminalSize&) const = default;
};

class TerminalRenderer {
public:
    // The bytes that bring the terminal from the picture it shows to `screen`. On a terminal
    // smaller than 80 x 25 it shows a plain notice instead (once, until the size changes).
    std::string render(const machine::ScreenSnapshot& screen, TerminalSize size);
    // The terminal's contents are unknown (start, after a resize): the next render draws all.
    void invalidate() { shown_.reset(); }

    static std::string tooSmallNotice(TerminalSize size);

private:
    std::optional<machine::ScreenSnapshot> shown_;
    TerminalSize shownSize_;
    bool noticeShown_ = false;
};

// The attribute's colours as SGR parameters ("37;44"): the low nibble the foreground, the high
// nibble the background with bit 7 as a bright background (the adapter's blink bit is not shown
// as blinking).
std::string sgrColours(uint8_t attribute);

}  // namespace host::terminal
