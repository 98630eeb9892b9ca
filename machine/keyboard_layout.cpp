// The ZELTAR keyboard: US set-1 scan codes with a ЙЦУКЕН Cyrillic layer on the letter keys.
#include "machine/keyboard_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "encoding/text.h"
#include "platform/bios_data.h"

namespace machine {

using namespace platform;  // the scan codes and the keyboard flags

namespace {

// Translates between keys and characters in both directions. Two tables built at compile time,
// LATIN and CYRILLIC, are indexed by make code and give the characters of each key. biosKeyFor
// applies the shift state and the layer to them, and scanCodesForByte searches for a character by
// trying keys through biosKeyFor, so the two directions agree. Named keys are turned into scan
// codes without the tables. Nothing is remembered between calls: the caller holds the shift state
// and the current layer.
struct KeyChars {
    char plain = 0;
    char shifted = 0;
};

// Characters of the main block of keys by make code (Latin layer); 0 = no character.
constexpr std::array<KeyChars, 0x3A> latinKeys() {
    std::array<KeyChars, 0x3A> k{};
    // The position in the string is the make code: '1' is at 02h and 'q' at 10h. The \0 entries
    // hold the places of keys without a character, so removing one would shift all keys after it.
    // The literal is split after \x1b because the digits that follow would otherwise be read as
    // part of the hex escape.
    const char* plain = "\0\x1b" "1234567890-=\b\tqwertyuiop[]\r\0asdfghjkl;'`\0\\zxcvbnm,./\0*\0 ";
    const char* shifted = "\0\x1b" "!@#$%^&*()_+\b\tQWERTYUIOP{}\r\0ASDFGHJKL:\"~\0|ZXCVBNM<>?\0*\0 ";
    for (int i = 0; i < 0x3A; ++i) k[i] = KeyChars{plain[i], shifted[i]};
    return k;
}
constexpr auto LATIN = latinKeys();

// The Cyrillic layer (ЙЦУКЕН) on the three rows of letter keys, from make code 10h, 1Eh and
// 2Ch on, in the main encoding; a key with no letter in this layer is 0.
struct CyrillicKey {
    uint8_t small = 0;
    uint8_t capital = 0;
};

// Both strings must list the same keys in the same order, one byte per letter, since byte i of
// each goes to firstMake + i.
template <std::size_t N>
constexpr void placeRow(std::array<CyrillicKey, 0x3A>& keys, uint8_t firstMake,
                        const encoding::EncodedText<N>& small, const encoding::EncodedText<N>& capital) {
    for (std::size_t i = 0; i < small.size; ++i)
        keys[firstMake + i] = CyrillicKey{uint8_t(small.bytes[i]), uint8_t(capital.bytes[i])};
}

constexpr std::array<CyrillicKey, 0x3A> cyrillicKeys() {
    using encoding::Encoding;
    using encoding::encodeText;
    std::array<CyrillicKey, 0x3A> keys{};
    placeRow(keys, 0x10, encodeText("йцукенгшщзхъ", Encoding::Main), encodeText("ЙЦУКЕНГШЩЗХЪ", Encoding::Main));
    // Twelve letters from 1Eh reach 29h, so this row also covers the keys that have ; ' and ` in
    // the Latin layer.
    placeRow(keys, 0x1E, encodeText("фывапролджэё", Encoding::Main), encodeText("ФЫВАПРОЛДЖЭЁ", Encoding::Main));
    placeRow(keys, 0x2C, encodeText("ячсмитьбю", Encoding::Main), encodeText("ЯЧСМИТЬБЮ", Encoding::Main));
    return keys;
}
constexpr auto CYRILLIC = cyrillicKeys();

// Judged by the Latin layer alone. The key with [ is no letter key, although it types a letter in
// the Cyrillic layer.
bool isLetterKey(uint8_t make) {
    return make < LATIN.size() && std::isalpha(static_cast<unsigned char>(LATIN[make].plain));
}

}  // namespace

uint8_t letterKeyMake(char letter) {
    if (letter < 'a' || letter > 'z') return 0;
    // Starts at 1 because 0 is the answer for no key.
    for (uint8_t make = 1; make < LATIN.size(); ++make)
        if (LATIN[make].plain == letter) return make;
    return 0;
}

namespace {

// Takes no layer: the Latin character of the key decides, so Ctrl combinations are the same in
// both layers.
std::optional<BiosKey> ctrlKey(uint8_t make) {
    if (make < LATIN.size()) {
        char c = LATIN[make].plain;
        // Letters give 1 to 26 by their place in the alphabet: 'c' gives 3.
        if (c >= 'a' && c <= 'z') return BiosKey{uint8_t(c - 'a' + 1), make};
        switch (c) {
            case '[': return BiosKey{0x1B, make};
            case '\\': return BiosKey{0x1C, make};
            case ']': return BiosKey{0x1D, make};
            case '-': return BiosKey{0x1F, make};
            case '6': return BiosKey{0x1E, make};
            // The character is 0 here, so the key is told by a scan code of its own and not by its
            // make code.
            case '2': return BiosKey{0x00, SCAN_CTRL_2};
            case '\r': return BiosKey{0x0A, make};
            case '\b': return BiosKey{0x7F, make};
            case '\x1b': return BiosKey{0x1B, make};
            default: break;
        }
    }
    if (make >= SCAN_F1 && make <= SCAN_F10) return BiosKey{0, uint8_t(SCAN_CTRL_F1 + make - SCAN_F1)};
    switch (make) {
        case SCAN_LEFT: return BiosKey{0, SCAN_CTRL_LEFT};
        case SCAN_RIGHT: return BiosKey{0, SCAN_CTRL_RIGHT};
        case SCAN_END: return BiosKey{0, SCAN_CTRL_END};
        case SCAN_PGDN: return BiosKey{0, SCAN_CTRL_PGDN};
        case SCAN_HOME: return BiosKey{0, SCAN_CTRL_HOME};
        case SCAN_PGUP: return BiosKey{0, SCAN_CTRL_PGUP};
        default: return std::nullopt;
    }
}

// The character is 0 throughout, so a program tells these keys by scan code alone. Letters keep
// their make code, while the digit row and the function keys move to ranges of their own.
std::optional<BiosKey> altKey(uint8_t make) {
    if (isLetterKey(make)) return BiosKey{0, make};
    if (make >= 0x02 && make <= 0x0D) return BiosKey{0, uint8_t(SCAN_ALT_1 + make - 0x02)};  // Alt+1 .. Alt+=
    if (make >= SCAN_F1 && make <= SCAN_F10) return BiosKey{0, uint8_t(SCAN_ALT_F1 + make - SCAN_F1)};
    return std::nullopt;
}

}  // namespace

std::optional<BiosKey> biosKeyFor(uint8_t make, uint8_t shiftFlags, bool cyrillic) {
    if (make & BREAK_BIT) return std::nullopt;
    switch (make) {
        case SCAN_CTRL: case SCAN_LEFT_SHIFT: case SCAN_RIGHT_SHIFT: case SCAN_ALT:
        case SCAN_CAPS_LOCK: case SCAN_NUM_LOCK: case SCAN_SCROLL_LOCK: case SCAN_RUS_LAT:
            return std::nullopt;
        default: break;
    }
    bool shift = shiftFlags & (KEY_FLAG_LEFT_SHIFT | KEY_FLAG_RIGHT_SHIFT);
    // Tested before Ctrl, so Alt decides when both are held.
    if (shiftFlags & KEY_FLAG_ALT) {
        if (keypadDigit(make) >= 0) return std::nullopt;  // collected by the keyboard handler
        return altKey(make);
    }
    if (shiftFlags & KEY_FLAG_CTRL) return ctrlKey(make);

    if (make >= SCAN_F1 && make <= SCAN_F10)
        return BiosKey{0, uint8_t((shift ? SCAN_SHIFT_F1 : SCAN_F1) + make - SCAN_F1)};
    if (make == SCAN_TAB && shift) return BiosKey{0, SCAN_SHIFT_TAB};
    if (make >= SCAN_HOME && make <= SCAN_DEL) {
        // Minus and plus must be handled before the digit logic: keypadDigit gives -1 for them,
        // and Num Lock does not affect them.
        if (make == SCAN_KEYPAD_MINUS) return BiosKey{'-', make};
        if (make == SCAN_KEYPAD_PLUS) return BiosKey{'+', make};
        int digit = keypadDigit(make);
        // Shift and Num Lock cancel each other: either one alone gives digits, both together give
        // the cursor keys again.
        if (shift != bool(shiftFlags & KEY_FLAG_NUM_LOCK)) {  // Num Lock, or Shift against it: digits
            // Del has no digit either, so it must leave before '0' + digit is formed.
            if (make == SCAN_DEL) return BiosKey{'.', make};
            return BiosKey{uint8_t('0' + digit), make};
        }
        if (make == SCAN_KEYPAD_5) return std::nullopt;
        return BiosKey{0, make};
    }
    // Guards the lookups in both tables below, which have the same size.
    if (make >= LATIN.size()) return std::nullopt;

    // Shift with Caps Lock on gives small letters again.
    bool capital = shift != bool(shiftFlags & KEY_FLAG_CAPS_LOCK);
    // Keys without a Cyrillic letter fall through to the Latin table, so digits type the same in
    // both layers. Caps Lock acts here on each key that has a Cyrillic letter, the bracket keys
    // included.
    if (cyrillic && CYRILLIC[make].small != 0) return BiosKey{capital ? CYRILLIC[make].capital : CYRILLIC[make].small, make};
    const KeyChars& k = LATIN[make];
    if (k.plain == 0) return std::nullopt;
    char c = shift ? k.shifted : k.plain;
    // Caps Lock changes only letter keys in the Latin layer: with it on, the '1' key still gives
    // '1', and '!' still needs Shift.
    if (isLetterKey(make)) c = capital ? k.shifted : k.plain;
    return BiosKey{uint8_t(c), make};
}

std::vector<uint8_t> scanCodesForByte(uint8_t mainByte, bool& cyrillic) {
    // Modifiers go down before the key and come up after it in reverse order, so none stays held
    // for the next character. For 'A' this gives Shift make, key make, key break, Shift break.
    auto press = [](uint8_t make, bool shift, bool ctrl) {
        std::vector<uint8_t> s;
        if (ctrl) s.push_back(SCAN_CTRL);
        if (shift) s.push_back(SCAN_LEFT_SHIFT);
        s.push_back(make);
        s.push_back(uint8_t(make | BREAK_BIT));
        if (shift) s.push_back(SCAN_LEFT_SHIFT | BREAK_BIT);
        if (ctrl) s.push_back(SCAN_CTRL | BREAK_BIT);
        return s;
    };
    // A key of the given layer (or of both) that types the byte, with or without Shift.
    auto find = [&](bool layer) -> std::optional<std::vector<uint8_t>> {
        // The lowest make code wins, and unshifted comes before shifted. '*' is therefore typed as
        // Shift with the '8' key (09h), not with the separate key at 37h.
        for (uint8_t make = 1; make < LATIN.size(); ++make) {
            for (bool shift : {false, true}) {
                auto key = biosKeyFor(make, shift ? KEY_FLAG_LEFT_SHIFT : 0, layer);
                // A character of 0 marks an extended key such as Shift+Tab, so it must not count
                // as a match for byte 0.
                if (key && key->ch == mainByte && key->ch != 0) return press(make, shift, false);
            }
        }
        return std::nullopt;
    };
    // The current layer is tried first, so characters found in both layers cause no switch.
    if (auto s = find(cyrillic)) return *s;
    if (auto s = find(!cyrillic)) {
        // The layer key is tapped before the character, and the flag is flipped to match, so the
        // next call starts from the layer the keyboard is then in.
        std::vector<uint8_t> out{SCAN_RUS_LAT, uint8_t(SCAN_RUS_LAT | BREAK_BIT)};
        out.insert(out.end(), s->begin(), s->end());
        cyrillic = !cyrillic;
        return out;
    }
    // Control bytes that only Ctrl with a letter key types.
    if (mainByte >= 0x01 && mainByte <= 0x1A) {
        for (uint8_t make = 1; make < LATIN.size(); ++make)
            if (LATIN[make].plain == char('a' + mainByte - 1)) return press(make, false, true);
    }
    return {};
}

std::optional<std::vector<uint8_t>> scanCodesForKeyName(std::string_view name) {
    std::string n(name);
    // Names match in any mix of upper and lower case.
    std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    auto tap = [](uint8_t make) { return std::vector<uint8_t>{make, uint8_t(make | BREAK_BIT)}; };
    struct Named {
        const char* name;
        uint8_t make;
    };
    static constexpr Named SIMPLE[] = {
        {"enter", SCAN_ENTER}, {"tab", SCAN_TAB}, {"esc", SCAN_ESC}, {"backspace", SCAN_BACKSPACE},
        {"up", SCAN_UP}, {"down", SCAN_DOWN}, {"left", SCAN_LEFT}, {"right", SCAN_RIGHT}, {"home", SCAN_HOME},
        {"end", SCAN_END}, {"pgup", SCAN_PGUP}, {"pgdn", SCAN_PGDN}, {"ins", SCAN_INS}, {"del", SCAN_DEL},
    };
    for (const Named& k : SIMPLE)
        if (n == k.name) return tap(k.make);
    if (n == "shift+tab")
        return std::vector<uint8_t>{SCAN_LEFT_SHIFT, SCAN_TAB, SCAN_TAB | BREAK_BIT, SCAN_LEFT_SHIFT | BREAK_BIT};
    if (n == "ctrl+break")  // Scroll Lock with Ctrl is Break
        return std::vector<uint8_t>{SCAN_CTRL, SCAN_SCROLL_LOCK, SCAN_SCROLL_LOCK | BREAK_BIT, SCAN_CTRL | BREAK_BIT};
    if (n == "both-shifts")
        return std::vector<uint8_t>{SCAN_LEFT_SHIFT, SCAN_RIGHT_SHIFT, SCAN_RIGHT_SHIFT | BREAK_BIT,
                                    SCAN_LEFT_SHIFT | BREAK_BIT};
    bool alt = n.starts_with("alt+");
    // A view into `n`, which must outlive it.
    std::string_view f = std::string_view(n).substr(alt ? 4 : 0);
    // Two or three characters allow f1 to f10, with or without the alt+ prefix; other lengths end
    // as unknown names.
    if (f.size() >= 2 && f.size() <= 3 && f[0] == 'f') {
        int number = 0;
        for (char c : f.substr(1)) {
            if (c < '0' || c > '9') return std::nullopt;
            number = number * 10 + (c - '0');
        }
        // Refuses a leading zero, as in f01, and numbers out of range, as in f11 or f99.
        if (f[1] == '0' || number < 1 || number > 10) return std::nullopt;
        // The function keys have consecutive make codes, so f10 is SCAN_F1 + 9.
        uint8_t make = uint8_t(SCAN_F1 + number - 1);
        if (!alt) return tap(make);
        return std::vector<uint8_t>{SCAN_ALT, make, uint8_t(make | BREAK_BIT), SCAN_ALT | BREAK_BIT};
    }
    return std::nullopt;
}

}  // namespace machine
