/*
 * Checks which scan codes key events turn into, against platform constants and the machine's own
 * layout functions. A translator remembers the layer it switched to and the Shift keys it reported
 * as held, so the order of calls within a test matters. Each test therefore starts with a fresh
 * translator and then keeps it throughout.
 */
#include "host/terminal/key_translator.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "machine/keyboard_layout.h"

namespace host::terminal {
namespace {

KeyEvent text(char32_t ch) {
    KeyEvent e;
    e.ch = ch;
    return e;
}
KeyEvent shift(KeyKind kind, bool right) {
    KeyEvent e;
    e.kind = kind;
    e.right = right;
    return e;
}

// Hands the characters over one at a time, so a layer switch made for one still holds for the
// next, and for later calls with the same translator.
std::vector<uint8_t> typeText(KeyTranslator& t, std::u32string_view s) {
    std::vector<uint8_t> out;
    for (char32_t ch : s) {
        const auto codes = t.scanCodes(text(ch));
        out.insert(out.end(), codes.begin(), codes.end());
    }
    return out;
}

TEST(KeyTranslator, CyrillicSwitchesTheLayerOnlyWhenNeeded) {
    KeyTranslator t;
    const auto layerPresses = [](const std::vector<uint8_t>& codes) {
        // Counts presses only: a release has BREAK_BIT set and so doesn't equal SCAN_RUS_LAT.
        return std::count(codes.begin(), codes.end(), platform::SCAN_RUS_LAT);
    };
    EXPECT_EQ(layerPresses(typeText(t, U"ab")), 0);
    EXPECT_EQ(layerPresses(typeText(t, U"ЖЖ")), 1);
    // The layer is still Cyrillic from the call before, so no switch is due; the Latin letter
    // after it needs one back.
    EXPECT_EQ(layerPresses(typeText(t, U"я")), 0);
    EXPECT_EQ(layerPresses(typeText(t, U"a")), 1);
    EXPECT_FALSE(typeText(t, U"Ж").empty());
    EXPECT_TRUE(typeText(t, U"€").empty());  // no key of the ZELTAR keyboard gives it
}

TEST(KeyTranslator, ShiftReportsBecomeShiftScanCodes) {
    KeyTranslator t;
    EXPECT_EQ(t.scanCodes(shift(KeyKind::ShiftPress, false)), std::vector<uint8_t>{platform::SCAN_LEFT_SHIFT});
    EXPECT_EQ(t.scanCodes(shift(KeyKind::ShiftPress, true)), std::vector<uint8_t>{platform::SCAN_RIGHT_SHIFT});
    EXPECT_EQ(t.scanCodes(shift(KeyKind::ShiftRelease, false)), std::vector<uint8_t>{platform::SCAN_LEFT_SHIFT | platform::BREAK_BIT});
    EXPECT_EQ(t.scanCodes(shift(KeyKind::ShiftRelease, true)), std::vector<uint8_t>{platform::SCAN_RIGHT_SHIFT | platform::BREAK_BIT});
}

TEST(KeyTranslator, AKeyTypedWithShiftHeldCarriesItsOwnShiftState) {
    // The terminal reports Shift down, then the character it made ('A'), then Shift up. The
    // character's scan codes decide the case, so the held Shift is let go before them.
    KeyTranslator t;
    (void)t.scanCodes(shift(KeyKind::ShiftPress, false));
    const auto codes = t.scanCodes(text('A'));
    bool cyrillic = false;
    auto expected = machine::scanCodesForByte('A', cyrillic);
    expected.insert(expected.begin(), platform::SCAN_LEFT_SHIFT | platform::BREAK_BIT);
    EXPECT_EQ(codes, expected);
    // The release already went out ahead of the character, so the terminal's late report must not
    // send a second one.
    EXPECT_TRUE(t.scanCodes(shift(KeyKind::ShiftRelease, false)).empty());
}

TEST(KeyTranslator, NamedKeysCtrlAndHotKeys) {
    KeyTranslator t;
    KeyEvent e;
    e.kind = KeyKind::Named;
    for (const char* name : {"enter", "tab", "shift+tab", "esc", "backspace", "up", "pgdn", "del", "f1", "f10",
                             "alt+f1", "alt+f7"}) {
        e.name = name;
        EXPECT_EQ(t.scanCodes(e), machine::scanCodesForKeyName(name).value()) << name;
    }
    // The event still holds the last name of the loop, "alt+f7"; the kind has to decide.
    e.kind = KeyKind::BothShifts;
    EXPECT_EQ(t.scanCodes(e), machine::scanCodesForKeyName("both-shifts").value());
    e.kind = KeyKind::Ctrl;
    e.ch = U'c';
    // Ctrl encloses the letter: 0x2E is its press and 0xAE, 0x2E with 0x80 added, its release.
    EXPECT_EQ(t.scanCodes(e), (std::vector<uint8_t>{platform::SCAN_CTRL, 0x2E, 0xAE, platform::SCAN_CTRL | platform::BREAK_BIT}));
    e.kind = KeyKind::StopMachine;
    EXPECT_TRUE(t.scanCodes(e).empty());
}

}  // namespace
}  // namespace host::terminal
