#include "host/terminal/key_parser.h"

#include <gtest/gtest.h>

#include "key_events.h"

namespace host::terminal {
namespace {

using test::ctrl;
using test::named;
using test::of;
using test::text;

std::vector<KeyEvent> parse(std::string_view bytes) {
    KeyParser parser;
    std::vector<KeyEvent> out;
    parser.feed(bytes, out);
    parser.timeout(out);
    return out;
}

std::string describe(const std::vector<KeyEvent>& events) {
    std::string s;
    for (const auto& e : events) {
        s += "[" + std::to_string(int(e.kind)) + " " + std::to_string(uint32_t(e.ch)) + " " + e.name +
             (e.right ? " right" : "") + "]";
    }
    return s;
}

struct Case {
    const char* bytes;
    std::vector<KeyEvent> expected;
};

TEST(KeyParser, SequencesGiveTheirKeys) {
    const Case cases[] = {
        // Plain text and control bytes.
        {"a", {text('a')}},
        {"Az1 ", {text('A'), text('z'), text('1'), text(' ')}},
        {"\r", {named("enter")}},
        {"\n", {named("enter")}},
        {"\t", {named("tab")}},
        {"\x7f", {named("backspace")}},
        {"\b", {named("backspace")}},
        {"\x03", {ctrl('c')}},
        {"\x1c", {of(KeyKind::StopMachine)}},
        {"\x1d", {of(KeyKind::BothShifts)}},
        {std::string_view("\0", 1).data(), {}},
        // UTF-8, Cyrillic included.
        {"\xd0\x96", {text(U'Ж')}},
        {"\xd1\x8f\xd0\x81", {text(U'я'), text(U'Ё')}},
        {"\xe2\x82\xac", {text(U'€')}},
        // Cursor and editing keys: CSI, SS3, the rxvt and vt220 forms, with modifiers ignored.
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {named("up"), named("down"), named("right"), named("left")}},
        {"\x1bOA\x1bOD", {named("up"), named("left")}},
        {"\x1b[1;5C", {named("right")}},
        {"\x1b[H\x1b[F\x1bOH\x1bOF", {named("home"), named("end"), named("home"), named("end")}},
        {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {named("home"), named("end"), named("home"), named("end")}},
        {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {named("ins"), named("del"), named("pgup"), named("pgdn")}},
        {"\x1b[Z", {named("shift+tab")}},
        {"\x1b", {named("esc")}},
        // Function keys in every form terminals use, plain and with Alt.
        {"\x1bOP\x1bOQ\x1bOR\x1bOS", {named("f1"), named("f2"), named("f3"), named("f4")}},
        {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {named("f1"), named("f2"), named("f3"), named("f4")}},
        {"\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
         {named("f5"), named("f6"), named("f7"), named("f8"), named("f9"), named("f10")}},
        {"\x1b[1;3P\x1b[1;3Q\x1b[1;3R\x1b[1;3S", {named("alt+f1"), named("alt+f2"), named("alt+f3"), named("alt+f4")}},
        {"\x1b[15;3~\x1b[18;3~\x1b[21;3~", {named("alt+f5"), named("alt+f7"), named("alt+f10")}},
        {"\x1b\x1b[18~", {named("alt+f7")}},
        {"\x1b\x1bOP", {named("alt+f1")}},
        {"\x1b[1;2P", {named("f1")}},
        // The Linux console's F1-F5, Alt with Esc before; other bytes after "[[" type nothing.
        {"\x1b[[A\x1b[[C\x1b[[E", {named("f1"), named("f3"), named("f5")}},
        {"\x1b\x1b[[B", {named("alt+f2")}},
        {"\x1b[[Zq", {text('q')}},
        {"\x1b[24~", {of(KeyKind::BothShifts)}},
        {"\x1b[23~", {of(KeyKind::CallKey)}},
        // The kitty keyboard protocol: text with its modifiers, keys by code, Shift presses and releases.
        {"\x1b[97u", {text('a')}},
        {"\x1b[97;2u", {text('A')}},
        {"\x1b[97;2;65u", {text('A')}},
        {"\x1b[1078;1;1078u", {text(U'ж')}},
        {"\x1b[1078;;1078u", {text(U'ж')}},
        {"\x1b[1078:1046;2;1046u", {text(U'Ж')}},
        {"\x1b[13~\x1b[1;3P", {named("f3"), named("alt+f1")}},
        {"\x1b[97;1:3u", {}},
        {"\x1b[97;1:2u", {text('a')}},
        {"\x1b[13u\x1b[9u\x1b[9;2u\x1b[27u\x1b[127u",
         {named("enter"), named("tab"), named("shift+tab"), named("esc"), named("backspace")}},
        {"\x1b[99;5u", {ctrl('c')}},
        {"\x1b[92;5u", {of(KeyKind::StopMachine)}},
        {"\x1b[93;5u", {of(KeyKind::BothShifts)}},
        {"\x1b[57441;2u\x1b[57447;2u\x1b[57441;1:3u\x1b[57447;1:3u",
         {of(KeyKind::ShiftPress), of(KeyKind::ShiftPress, true), of(KeyKind::ShiftRelease),
          of(KeyKind::ShiftRelease, true)}},
        {"\x1b[57441;2:2u", {}},
        {"\x1b[57442;5u", {}},
        {"\x1b[57414u", {named("enter")}},
        {"\x1b[1;1:3A\x1b[18;3:3~", {}},
        {"\x1b[18;3:1~", {named("alt+f7")}},
        // Replies to our own queries are not keys.
        {"\x1b[?27u\x1b[?62;22c", {}},
        // Broken input is dropped without taking the keys after it.
        {"\x1b[1;\x01x", {ctrl('a'), text('x')}},
        {"\xff\xc3" "a", {text('a')}},
        {"\x80" "b", {text('b')}},
        {"\xe0\x80\x80" "c", {text('c')}},
        {"\xed\xa0\x80" "d", {text('d')}},
        {"\xc2\x85" "e", {text('e')}},
        {"\x1b[99999999999999999999;3u" "f", {text('f')}},
        {"\x1b[1 q" "g", {text('g')}},
    };
    for (const auto& c : cases) {
        const std::string_view bytes = c.bytes[0] == 0 && c.expected.empty() ? std::string_view("\0", 1) : c.bytes;
        EXPECT_EQ(describe(parse(bytes)), describe(c.expected)) << "bytes: " << testing::PrintToString(std::string(bytes));
    }
}

// Between the bracketed paste marks every key is marked as pasted, however the reads split the
// marks; keys before and after are the operator's.
TEST(KeyParser, KeysBetweenThePasteMarksArePasted) {
    auto pasted = [](KeyEvent e) {
        e.pasted = true;
        return e;
    };
    const std::vector<KeyEvent> expected = {text('x'), pasted(text('A')), pasted(text(U'Ж')), pasted(named("enter")),
                                            pasted(of(KeyKind::StopMachine)), pasted(named("f10")), text('y')};
    const std::string bytes = "x\x1b[200~A\xd0\x96\r\x1c\x1b[21~\x1b[201~y";
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        KeyParser parser;
        std::vector<KeyEvent> out;
        parser.feed(std::string_view(bytes).substr(0, split), out);
        parser.feed(std::string_view(bytes).substr(split), out);
        EXPECT_EQ(out, expected) << "split at " << split << ": " << describe(out);
        std::vector<KeyEvent> after;  // the paste has ended: the next key is the operator's
        parser.feed("z", after);
        EXPECT_EQ(after, std::vector<KeyEvent>{text('z')}) << describe(after);
    }
}

TEST(KeyParser, KeysSplitAcrossReadsAreJoined) {
    const std::string all = "\x1b\x1b[18~\x1b[18;3~\xd0\x96\x1b[57441;1:3u" "x";
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
        KeyParser parser;
        std::vector<KeyEvent> out;
        parser.feed(all.substr(0, cut), out);
        parser.feed(all.substr(cut), out);
        EXPECT_FALSE(parser.pending());
        EXPECT_EQ(describe(out), describe({named("alt+f7"), named("alt+f7"), text(U'Ж'), of(KeyKind::ShiftRelease), text('x')}))
            << "cut at " << cut;
    }
}

TEST(KeyParser, EscWaitsForTheTimeout) {
    KeyParser parser;
    std::vector<KeyEvent> out;
    parser.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(parser.pending());
    parser.timeout(out);
    EXPECT_EQ(describe(out), describe({named("esc")}));
    EXPECT_FALSE(parser.pending());

    // Esc then '[' typed slowly: the Esc key, then the text that followed it.
    out.clear();
    parser.feed("\x1b[", out);
    parser.timeout(out);
    EXPECT_EQ(describe(out), describe({named("esc"), text('[')}));

    // A half UTF-8 character that never ends is dropped.
    out.clear();
    parser.feed("\xd0", out);
    parser.timeout(out);
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(parser.pending());
}

TEST(KeyParser, AnEndlessSequenceIsCutOff) {
    KeyParser parser;
    std::vector<KeyEvent> out;
    parser.feed("\x1b[", out);
    for (int i = 0; i < 1000; ++i) parser.feed("1", out);
    parser.feed("~", out);
    parser.timeout(out);
    // Nothing of it is a key, and the parser does not keep it.
    for (const auto& e : out) EXPECT_TRUE(e.kind == KeyKind::Text && (e.ch == '1' || e.ch == '~'));
    EXPECT_FALSE(parser.pending());
}

}  // namespace
}  // namespace host::terminal
