// A prompt for one line of text on the row below the screen (or in the window title): the
// dial prompt (Ctrl+A d), the search by name (Ctrl+A f) and the two of a file to send (Ctrl+A t). Printable characters are added,
// Backspace takes the last one back, Enter takes the text, Esc cancels; other keys do nothing
// while it is open. Reader thread only; what it shows is handed to the drawing thread as text.
#pragma once
#include <cstddef>
#include <string>

#include "host/terminal/key_parser.h"

namespace host::terminal {

class LinePrompt {
public:
    enum class Purpose { Dial, Find, SendFile, SendTo };
    enum class Outcome { Editing, Entered, Cancelled };
    // A target or a name is short; more is not typed.
    static constexpr std::size_t MAX_CHARACTERS = 60;

    void open(Purpose purpose);
    bool isOpen() const { return open_; }
    Purpose purpose() const { return purpose_; }
    // The key typed while open; Entered and Cancelled close it.
    Outcome take(const KeyEvent& event);
    std::string text() const;  // UTF-8, blanks around it kept
    // What the row below shows: "Dial (number, HOST[:PORT][/EXT] or short name): 777_", empty when closed.
    std::string shown() const;

private:
    bool open_ = false;
    Purpose purpose_ = Purpose::Dial;
    std::u32string text_;
};

}  // namespace host::terminal
