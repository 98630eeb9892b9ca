/*
 * Edits one line of text as code points, driven by the key events passed to take(). Enter or Esc
 * closes the prompt but keeps text and purpose, because the caller reads them after Entered. The
 * next open() clears the text, so a caller chaining two prompts must copy the first answer before.
 */
#include "host/terminal/line_prompt.h"

#include "encoding/encoding.h"

namespace host::terminal {

void LinePrompt::open(Purpose purpose) {
    open_ = true;
    purpose_ = purpose;
    text_.clear();
}

LinePrompt::Outcome LinePrompt::take(const KeyEvent& event) {
    if (!open_) return Outcome::Cancelled;
    // A refused character, such as the 61st, is dropped silently and the outcome stays Editing.
    if (event.kind == KeyKind::Text) {
        // Control characters and the like never reach a target or a search.
        if (event.ch >= 0x20 && event.ch != 0x7F && !(event.ch >= 0x80 && event.ch < 0xA0) && text_.size() < MAX_CHARACTERS)
            text_ += event.ch;
        return Outcome::Editing;
    }
    if (event.kind != KeyKind::Named) return Outcome::Editing;
    if (event.name == "backspace") {
        // Removes a whole code point, so a Cyrillic letter goes at once although it is two bytes
        // in UTF-8.
        if (!text_.empty()) text_.pop_back();
    } else if (event.name == "enter") {
        open_ = false;
        return Outcome::Entered;
    } else if (event.name == "esc") {
        open_ = false;
        return Outcome::Cancelled;
    }
    return Outcome::Editing;
}

std::string LinePrompt::text() const {
    std::string out;
    for (char32_t ch : text_) encoding::appendUtf8(out, ch);
    return out;
}

std::string LinePrompt::shown() const {
    // The front end takes an empty string to mean that no prompt is open.
    if (!open_) return "";
    const char* label = "";
    switch (purpose_) {
    case Purpose::Dial: label = "Dial (number, HOST[:PORT][/EXT] or short name): "; break;
    case Purpose::Find: label = "Find in the directory (part of a name): "; break;
    case Purpose::SendFile: label = "Send file: "; break;
    case Purpose::SendTo: label = "to: "; break;
    }
    return label + text() + "_";
}

}  // namespace host::terminal
