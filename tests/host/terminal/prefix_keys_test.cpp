#include "host/terminal/prefix_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "host/terminal/key_parser.h"
#include "key_events.h"

namespace host::terminal {
namespace {

// What the prefix makes of the keys a terminal sends, as the parser reads them.
std::vector<KeyEvent> through(std::string_view bytes) {
    KeyParser parser;
    std::vector<KeyEvent> parsed, out;
    parser.feed(bytes, parsed);
    parser.timeout(parsed);
    PrefixKeys prefix;
    for (const KeyEvent& e : parsed)
        if (auto meant = prefix.take(e)) out.push_back(*meant);
    return out;
}

using test::ctrl;
using test::named;
using test::of;
using test::text;

TEST(PrefixKeys, CtrlAThenAPlainKeyIsTheKeyItStandsFor) {
    struct Case {
        const char* bytes;
        std::vector<KeyEvent> expected;
    };
    const Case cases[] = {
        {"\x01" "1", {named("alt+f1")}},
        {"\x01" "5", {named("alt+f5")}},
        {"\x01" "7", {named("alt+f7")}},
        {"\x01" "0", {named("f10")}},
        {"\x01s", {of(KeyKind::BothShifts)}},
        {"\x01S", {of(KeyKind::BothShifts)}},
        {"\x01h", {of(KeyKind::ShowKeys)}},
        {"\x01?", {of(KeyKind::ShowKeys)}},
        {"\x01" "e", {of(KeyKind::CallKey)}},
        {"\x01z", {of(KeyKind::Suspend)}},
        {"\x01" "d", {of(KeyKind::DialPrompt)}},
        {"\x01" "D", {of(KeyKind::DialPrompt)}},
        {"\x01" "t", {of(KeyKind::SendPrompt)}},
        {"\x01r", {of(KeyKind::Redial)}},
        {"\x01" "f", {of(KeyKind::FindPrompt)}},
        {"\x01p", {of(KeyKind::ShowPhoneBook)}},
        {"\x01\x01", {ctrl('a')}},                       // a literal Ctrl+A
        {"\x01\x01\x01" "2", {ctrl('a'), named("alt+f2")}},  // the literal one does not start a prefix
        // Keys that mean nothing after the prefix go with it; the next key is itself again.
        {"\x01" "8" "a", {text('a')}},
        {"\x01x\x01" "3", {named("alt+f3")}},
        {"\x01\x1b[A", {}},
        {"\x01\x1b", {}},
        {"\x01\r", {}},
        // Without the prefix every key is itself.
        {"1s\x02", {text('1'), text('s'), ctrl('b')}},
        // Kitty's reports: the Shift key's own press passes and the prefix still waits.
        {"\x1b[97;5u\x1b[57441u\x1b[83;2u\x1b[57441;1:3u", {of(KeyKind::ShiftPress), of(KeyKind::BothShifts), of(KeyKind::ShiftRelease)}},
    };
    for (const Case& c : cases) EXPECT_EQ(through(c.bytes), c.expected) << "bytes: " << c.bytes;
}

TEST(PrefixKeys, SaysWhileItWaits) {
    PrefixKeys prefix;
    EXPECT_FALSE(prefix.take(ctrl('a')));
    EXPECT_TRUE(prefix.waiting());
    EXPECT_EQ(prefix.take(of(KeyKind::ShiftPress)), of(KeyKind::ShiftPress));
    EXPECT_TRUE(prefix.waiting());
    EXPECT_EQ(prefix.take(text('4')), named("alt+f4"));
    EXPECT_FALSE(prefix.waiting());
}

}  // namespace
}  // namespace host::terminal
