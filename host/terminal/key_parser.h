// Turns the bytes an xterm-compatible terminal sends for key presses into key events: plain
// text (UTF-8), control bytes, CSI and SS3 sequences with xterm modifiers, and the kitty
// keyboard protocol's CSI ... u reports (with key press and release, so that the left and right
// Shift keys can be seen on their own). Keys between the bracketed paste marks (CSI 200 ~ and
// CSI 201 ~) are marked as pasted.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host::terminal {

enum class KeyKind {
    Text,         // a character typed (Unicode)
    Named,        // a key of the keyboard layout's names: enter tab shift+tab esc ... alt+f10
    Ctrl,         // Ctrl with a Latin letter a-z (ch)
    ShiftPress,   // a Shift key went down (right tells which)
    ShiftRelease, // a Shift key came up
    BothShifts,   // the hot key for both Shift keys pressed and released (F12, Ctrl+])
    StopMachine,  // the host key that stops the machine (Ctrl+\)
    CallKey,      // the host key that ends the line's call or calls again (F11)
    // Made by the Ctrl+A prefix (host/prefix_keys.h), never by the parser:
    ShowKeys,     // the key table over the screen
    Suspend,      // give the terminal back and stop, as Ctrl+Z does in a shell
    WhoAreYou,    // ask the far end of an i-Telex call who it is
    Answerback,   // send the station's own answerback on an i-Telex call
    DialPrompt,   // open the dial prompt
    Redial,       // dial the last target again
    FindPrompt,   // open the prompt for a search of the directory by name
    ShowPhoneBook,  // the phone book over the screen
    SendPrompt,   // open the prompts for a file to send and its destination
};

struct KeyEvent {
    KeyKind kind = KeyKind::Text;
    char32_t ch = 0;       // Text: the character; Ctrl: the letter
    std::string name;      // Named
    bool right = false;    // ShiftPress / ShiftRelease: the right Shift key
    bool pasted = false;   // part of a paste, not a key the operator pressed

    bool operator==(const KeyEvent&) const = default;
};

class KeyParser {
public:
    // A sequence that has not ended after this many bytes is not a key: it is dropped.
    static constexpr std::size_t MAX_SEQUENCE = 64;

    // Parses the bytes read from the terminal; every complete key is appended to `out`. A
    // trailing incomplete sequence (a lone Esc, half a CSI or UTF-8 character) is kept for the
    // next call.
    void feed(std::string_view bytes, std::vector<KeyEvent>& out);
    // No byte followed within the Esc timeout: a waiting Esc is the Esc key, and what follows
    // it is read as plain keys; an unfinished UTF-8 character is dropped.
    void timeout(std::vector<KeyEvent>& out);
    bool pending() const { return !buffer_.empty(); }

private:
    // Parses one key at the start of buffer_ from `pos`; returns the bytes used, 0 when more are
    // needed.
    std::size_t parseOne(std::size_t pos, bool final, std::vector<KeyEvent>& out);
    std::size_t parseEscape(std::size_t pos, bool final, std::vector<KeyEvent>& out);
    std::size_t parseUtf8(std::size_t pos, bool final, std::vector<KeyEvent>& out);
    void parseControl(uint8_t byte, std::vector<KeyEvent>& out);
    void drain(bool final, std::vector<KeyEvent>& out);

    std::string buffer_;
    bool inPaste_ = false;  // between the paste marks
};

}  // namespace host::terminal
