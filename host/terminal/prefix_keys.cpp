/*
 * Turns Ctrl+A and the key after it into one key event, using a single flag as its state. An empty
 * result means the caller has nothing to act on, whether the prefix was just taken or the key
 * after it was unknown.
 */
#include "host/terminal/prefix_keys.h"

#include <string>

namespace host::terminal {
namespace {

bool isPrefix(const KeyEvent& event) { return event.kind == KeyKind::Ctrl && event.ch == U'a'; }

KeyEvent ofKind(KeyKind kind) {
    KeyEvent e;
    e.kind = kind;
    return e;
}

KeyEvent named(std::string name) {
    KeyEvent e = ofKind(KeyKind::Named);
    e.name = std::move(name);
    return e;
}

// The key after the prefix; none when it means nothing.
std::optional<KeyEvent> afterPrefix(const KeyEvent& event) {
    if (isPrefix(event)) return event;
    if (event.kind != KeyKind::Text) return std::nullopt;
    // Capitals count as small letters, so Caps Lock does no harm: H, 0x48 + 0x20, becomes h.
    const char32_t ch = event.ch >= U'A' && event.ch <= U'Z' ? event.ch + 0x20 : event.ch;
    // The digit becomes part of the name: 3 gives "alt+f3". 8 and 9 mean nothing and end at the
    // default.
    if (ch >= U'1' && ch <= U'7') return named("alt+f" + std::to_string(ch - U'0'));
    switch (ch) {
    case U'0': return named("f10");
    case U's': return ofKind(KeyKind::BothShifts);
    case U'b': return named("ctrl+break");
    case U'h': case U'?': return ofKind(KeyKind::ShowKeys);
    case U'e': return ofKind(KeyKind::CallKey);
    case U'z': return ofKind(KeyKind::Suspend);
    case U'w': return ofKind(KeyKind::WhoAreYou);
    case U'i': return ofKind(KeyKind::Answerback);
    case U'd': return ofKind(KeyKind::DialPrompt);
    case U'r': return ofKind(KeyKind::Redial);
    case U'f': return ofKind(KeyKind::FindPrompt);
    case U'p': return ofKind(KeyKind::ShowPhoneBook);
    case U't': return ofKind(KeyKind::SendPrompt);
    default: return std::nullopt;
    }
}

}  // namespace

std::optional<KeyEvent> PrefixKeys::take(const KeyEvent& event) {
    // Typing a shifted key such as ? may report Shift first, which must not use up the prefix.
    if (event.kind == KeyKind::ShiftPress || event.kind == KeyKind::ShiftRelease) return event;
    if (waiting_) {
        // Cleared before the lookup, so an unknown key ends the prefix too and a second Ctrl+A
        // does not start another.
        waiting_ = false;
        return afterPrefix(event);
    }
    if (isPrefix(event)) {
        waiting_ = true;
        return std::nullopt;
    }
    return event;
}

}  // namespace host::terminal
