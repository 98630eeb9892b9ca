// The second way in for the keys that desktops, terminal menus and the Linux console take
// before they arrive (Alt+F1 to Alt+F7, F10), in the manner of serial terminal programs: Ctrl+A,
// then a plain key. 1 to 7 are Alt+F1 to Alt+F7, 0 is F10, s both Shift keys (F12), b Ctrl+Break (no terminal sends it), h the key
// table, e the line's call key (F11: end the call or call again), w asks an i-Telex far end who it is,
// i sends the station's answerback, d opens the dial prompt, r dials the last target again, f
// opens the prompt for a search of the directory by name, p shows the phone book, t
// asks for a file to send and where to, z suspends,
// and Ctrl+A again
// is a Ctrl+A for the program. Any other key after the prefix (Esc among them) is dropped with it.
#pragma once
#include <optional>

#include "host/terminal/key_parser.h"

namespace host::terminal {

class PrefixKeys {
public:
    // What `event` stands for: itself, the key the prefix and it make, or none (the prefix
    // itself, or a key that means nothing after it). A Shift key's own press or release passes
    // through and leaves the prefix waiting.
    std::optional<KeyEvent> take(const KeyEvent& event);
    bool waiting() const { return waiting_; }

private:
    bool waiting_ = false;
};

}  // namespace host::terminal
