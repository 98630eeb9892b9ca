#include "host/terminal/key_parser.h"

#include <optional>

namespace host::terminal {
namespace {

constexpr uint8_t ESC = 0x1B;

// xterm and kitty encode modifiers as 1 + a bit set.
constexpr int MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4;

// Kitty's codes for the keys that are not characters.
constexpr uint32_t KITTY_LEFT_SHIFT = 57441, KITTY_RIGHT_SHIFT = 57447;
constexpr uint32_t KITTY_KEYPAD_0 = 57399, KITTY_KEYPAD_9 = 57408, KITTY_KEYPAD_ENTER = 57414;
constexpr uint32_t KITTY_PRIVATE_FIRST = 57344, KITTY_PRIVATE_LAST = 63743;

constexpr int EVENT_PRESS = 1, EVENT_REPEAT = 2, EVENT_RELEASE = 3;

// One parameter of a CSI sequence with its colon-separated parts; absent parts are -1.
using Parameter = std::vector<long>;

struct Csi {
    char privateMarker = 0;  // '<' '=' '>' '?' before the parameters: a reply, not a key
    std::vector<Parameter> params;
    char final = 0;

    long get(std::size_t index, std::size_t part, long fallback) const {
        if (index >= params.size() || part >= params[index].size() || params[index][part] < 0)
            return fallback;
        return params[index][part];
    }
};

KeyEvent named(std::string name) {
    KeyEvent e;
    e.kind = KeyKind::Named;
    e.name = std::move(name);
    return e;
}

KeyEvent kind(KeyKind k) {
    KeyEvent e;
    e.kind = k;
    return e;
}

KeyEvent text(char32_t ch) {
    KeyEvent e;
    e.kind = KeyKind::Text;
    e.ch = ch;
    return e;
}

// F1-F10, with Alt as the layout names it; F11 is the line's call key, F12 the hot key for
// both Shift keys.
void functionKey(int number, int modifiers, std::vector<KeyEvent>& out) {
    if (number == 11) {
        out.push_back(kind(KeyKind::CallKey));
        return;
    }
    if (number == 12) {
        out.push_back(kind(KeyKind::BothShifts));
        return;
    }
    if (number < 1 || number > 10) return;
    std::string name = "f" + std::to_string(number);
    if (modifiers & MOD_ALT) name = "alt+" + name;
    out.push_back(named(std::move(name)));
}

// The number of a "CSI n ~" key: the editing keys and the function keys.
void tildeKey(long number, int modifiers, std::vector<KeyEvent>& out) {
    switch (number) {
    case 1: case 7: out.push_back(named("home")); return;
    case 2: out.push_back(named("ins")); return;
    case 3: out.push_back(named("del")); return;
    case 4: case 8: out.push_back(named("end")); return;
    case 5: out.push_back(named("pgup")); return;
    case 6: out.push_back(named("pgdn")); return;
    case 11: case 12: case 13: case 14: case 15: functionKey(int(number - 10), modifiers, out); return;
    case 17: case 18: case 19: case 20: case 21: functionKey(int(number - 11), modifiers, out); return;
    case 23: case 24: functionKey(int(number - 12), modifiers, out); return;
    default: return;  // F13 and beyond: nothing on the ZELTAR keyboard
    }
}

// A key given by its character code (kitty's CSI code u, or a control byte), with modifiers.
void characterKey(uint32_t code, int modifiers, const std::vector<char32_t>& textGiven, std::vector<KeyEvent>& out) {
    switch (code) {
    case 9: out.push_back(named(modifiers & MOD_SHIFT ? "shift+tab" : "tab")); return;
    case 13: out.push_back(named("enter")); return;
    case 27: out.push_back(named("esc")); return;
    case 8: case 127: out.push_back(named("backspace")); return;
    default: break;
    }
    if (code == KITTY_KEYPAD_ENTER) {
        out.push_back(named("enter"));
        return;
    }
    if (modifiers & MOD_CTRL) {
        if (code == '\\') out.push_back(kind(KeyKind::StopMachine));
        else if (code == ']') out.push_back(kind(KeyKind::BothShifts));
        else if (code >= 'a' && code <= 'z') {
            KeyEvent e = kind(KeyKind::Ctrl);
            e.ch = code;
            out.push_back(e);
        }
        return;
    }
    if (!textGiven.empty()) {
        for (char32_t ch : textGiven)
            if (ch >= 0x20 && ch != 0x7F) out.push_back(text(ch));
        return;
    }
    if (code >= KITTY_KEYPAD_0 && code <= KITTY_KEYPAD_9) {
        out.push_back(text(U'0' + (code - KITTY_KEYPAD_0)));
        return;
    }
    if (code < 0x20 || code == 0x7F || (code >= KITTY_PRIVATE_FIRST && code <= KITTY_PRIVATE_LAST) || code > 0x10FFFF)
        return;
    if ((modifiers & MOD_SHIFT) && code >= 'a' && code <= 'z') code -= 0x20;
    out.push_back(text(char32_t(code)));
}

// The arrows, Home and End: their final byte is the same after CSI and SS3. False for another.
bool cursorKey(uint8_t final, std::vector<KeyEvent>& out) {
    static constexpr struct {
        char final;
        const char* name;
    } KEYS[] = {{'A', "up"}, {'B', "down"}, {'C', "right"}, {'D', "left"}, {'H', "home"}, {'F', "end"}};
    for (const auto& key : KEYS)
        if (final == uint8_t(key.final)) {
            out.push_back(named(key.name));
            return true;
        }
    return false;
}

void csiKey(const Csi& csi, bool alt, std::vector<KeyEvent>& out) {
    if (csi.privateMarker) return;  // replies to our queries (kitty flags, device attributes)
    int modifiers = int(csi.get(1, 0, 1)) - 1;
    if (modifiers < 0) modifiers = 0;
    if (alt) modifiers |= MOD_ALT;
    const long event = csi.get(1, 1, EVENT_PRESS);

    if (csi.final == 'u') {
        const long code = csi.get(0, 0, 0);
        if (code == KITTY_LEFT_SHIFT || code == KITTY_RIGHT_SHIFT) {
            if (event == EVENT_REPEAT) return;
            KeyEvent e = kind(event == EVENT_RELEASE ? KeyKind::ShiftRelease : KeyKind::ShiftPress);
            e.right = code == KITTY_RIGHT_SHIFT;
            out.push_back(e);
            return;
        }
        if (event == EVENT_RELEASE) return;
        std::vector<char32_t> given;
        if (csi.params.size() > 2)
            for (long cp : csi.params[2])
                if (cp > 0 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) given.push_back(char32_t(cp));
        if (code > 0 && code <= 0x10FFFF) characterKey(uint32_t(code), modifiers, given, out);
        return;
    }
    if (event == EVENT_RELEASE) return;
    if (cursorKey(uint8_t(csi.final), out)) return;
    switch (csi.final) {
    case 'Z': out.push_back(named("shift+tab")); return;
    case 'P': functionKey(1, modifiers, out); return;
    case 'Q': functionKey(2, modifiers, out); return;
    case 'R': functionKey(3, modifiers, out); return;
    case 'S': functionKey(4, modifiers, out); return;
    case '~': tildeKey(csi.get(0, 0, 0), modifiers, out); return;
    default: return;
    }
}

void ss3Key(uint8_t final, bool alt, std::vector<KeyEvent>& out) {
    const int modifiers = alt ? MOD_ALT : 0;
    if (cursorKey(final, out)) return;
    switch (final) {
    case 'M': out.push_back(named("enter")); return;
    case 'P': case 'Q': case 'R': case 'S': functionKey(final - 'P' + 1, modifiers, out); return;
    default: return;
    }
}

// Splits "1;5:3;97" into parameters and their parts; numbers are clamped so that no input overflows.
std::optional<Csi> parseCsiBody(std::string_view body, char final) {
    Csi csi;
    csi.final = final;
    std::size_t i = 0;
    if (!body.empty() && (body[0] == '<' || body[0] == '=' || body[0] == '>' || body[0] == '?')) {
        csi.privateMarker = body[0];
        i = 1;
    }
    Parameter current{-1};
    for (; i < body.size(); ++i) {
        const char c = body[i];
        if (c >= '0' && c <= '9') {
            long& v = current.back();
            v = v < 0 ? c - '0' : (v > 99'999'999 ? v : v * 10 + (c - '0'));
        } else if (c == ':') {
            current.push_back(-1);
        } else if (c == ';') {
            csi.params.push_back(std::move(current));
            current = Parameter{-1};
        } else if (c >= 0x20 && c <= 0x2F) {
            return std::nullopt;  // intermediate bytes: no key sequence uses them
        } else {
            csi.privateMarker = csi.privateMarker ? csi.privateMarker : c;  // a marker not at the start
        }
    }
    csi.params.push_back(std::move(current));
    return csi;
}

}  // namespace

void KeyParser::parseControl(uint8_t byte, std::vector<KeyEvent>& out) {
    switch (byte) {
    case 0x0D: case 0x0A: out.push_back(named("enter")); return;
    case 0x09: out.push_back(named("tab")); return;
    case 0x08: case 0x7F: out.push_back(named("backspace")); return;
    case 0x1C: out.push_back(kind(KeyKind::StopMachine)); return;
    case 0x1D: out.push_back(kind(KeyKind::BothShifts)); return;
    default: break;
    }
    if (byte >= 0x01 && byte <= 0x1A) {
        KeyEvent e = kind(KeyKind::Ctrl);
        e.ch = U'a' + (byte - 1);
        out.push_back(e);
    }
    // 00h, 1Eh, 1Fh: Ctrl with a key the ZELTAR keyboard does not combine; nothing.
}

std::size_t KeyParser::parseEscape(std::size_t pos, bool final, std::vector<KeyEvent>& out) {
    const std::size_t size = buffer_.size();
    bool alt = false;
    std::size_t start = pos + 1;
    // Esc before an escape sequence: Alt with that key (as some terminals send Alt+F5).
    if (start < size && uint8_t(buffer_[start]) == ESC) {
        if (start + 1 >= size && !final) return 0;
        if (start + 1 < size && (buffer_[start + 1] == '[' || buffer_[start + 1] == 'O')) {
            alt = true;
            ++start;
        }
    }
    if (start >= size) {
        if (final) {
            out.push_back(named("esc"));
            return 1;
        }
        return 0;
    }
    const std::size_t introducer = start;
    const char kindByte = buffer_[introducer];
    if (kindByte == '[' && introducer + 1 < size && buffer_[introducer + 1] == '[') {
        // The Linux console's F1-F5: Esc [ [ A to E. Any other byte after "[[" ends the
        // sequence as nothing, so no part of it is typed.
        if (introducer + 2 >= size) {
            if (!final) return 0;
            return size - pos;
        }
        const char letter = buffer_[introducer + 2];
        if (letter >= 'A' && letter <= 'E') functionKey(letter - 'A' + 1, alt ? MOD_ALT : 0, out);
        return introducer + 3 - pos;
    }
    if (kindByte == '[') {
        std::size_t i = introducer + 1;
        while (i < size) {
            const uint8_t c = uint8_t(buffer_[i]);
            if (c >= 0x40 && c <= 0x7E) break;
            if (c < 0x20 || c > 0x3F || i - pos >= MAX_SEQUENCE) {
                // Not a sequence after all: drop what was read of it, keep the byte that broke it.
                return i - pos;
            }
            ++i;
        }
        if (i >= size) {
            if (!final) return 0;
            out.push_back(named("esc"));
            return 1;
        }
        const std::string_view body(buffer_.data() + introducer + 1, i - introducer - 1);
        if (buffer_[i] == '~' && (body == "200" || body == "201")) inPaste_ = body == "200";
        else if (auto csi = parseCsiBody(body, buffer_[i])) csiKey(*csi, alt, out);
        return i + 1 - pos;
    }
    if (kindByte == 'O') {
        if (introducer + 1 >= size) {
            if (!final) return 0;
            out.push_back(named("esc"));
            return 1;
        }
        ss3Key(uint8_t(buffer_[introducer + 1]), alt, out);
        return introducer + 2 - pos;
    }
    // Esc followed by anything else: the Esc key, and the next byte is a key of its own.
    out.push_back(named("esc"));
    return 1;
}

std::size_t KeyParser::parseUtf8(std::size_t pos, bool final, std::vector<KeyEvent>& out) {
    const uint8_t lead = uint8_t(buffer_[pos]);
    std::size_t length = 0;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
    else return 1;  // a stray continuation byte or an invalid lead: dropped
    for (std::size_t k = 1; k < length; ++k) {
        if (pos + k >= buffer_.size()) return final ? buffer_.size() - pos : 0;
        const uint8_t c = uint8_t(buffer_[pos + k]);
        if ((c & 0xC0) != 0x80) return k;  // cut short: drop what was read, the next byte starts anew
        value = (value << 6) | (c & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    if (!overlong && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF) && !(value >= 0x80 && value < 0xA0))
        out.push_back(text(value));
    return length;
}

std::size_t KeyParser::parseOne(std::size_t pos, bool final, std::vector<KeyEvent>& out) {
    const uint8_t byte = uint8_t(buffer_[pos]);
    if (byte == ESC) return parseEscape(pos, final, out);
    if (byte < 0x20 || byte == 0x7F) {
        parseControl(byte, out);
        return 1;
    }
    if (byte < 0x80) {
        out.push_back(text(byte));
        return 1;
    }
    return parseUtf8(pos, final, out);
}

void KeyParser::drain(bool final, std::vector<KeyEvent>& out) {
    std::size_t pos = 0;
    while (pos < buffer_.size()) {
        const bool pasted = inPaste_;
        const std::size_t before = out.size();
        const std::size_t used = parseOne(pos, final, out);
        if (used == 0) break;
        pos += used;
        for (std::size_t i = before; i < out.size(); ++i) out[i].pasted = pasted;
    }
    buffer_.erase(0, pos);
}

void KeyParser::feed(std::string_view bytes, std::vector<KeyEvent>& out) {
    buffer_.append(bytes);
    drain(false, out);
}

void KeyParser::timeout(std::vector<KeyEvent>& out) {
    drain(true, out);
}

}  // namespace host::terminal
