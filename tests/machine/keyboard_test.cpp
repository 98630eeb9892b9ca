// The keyboard from scan code to int 16h: the script's key names, typed text in both layers,
// shift flags, Alt with the numeric keypad, the key buffer, Ctrl+C and Ctrl+Break.
#include <gtest/gtest.h>

#include <functional>

#include "machine/keyboard_layout.h"
#include "machine/typist.h"
#include "machine_test_support.h"
#include "platform/bios.h"

using namespace machine_test;

namespace {

// Scan codes 10 ms apart starting at `start`, straight to the keyboard controller: for the
// tests of what the controller and the BIOS do with each code (text is typed with a Typist).
void typeScans(machine::Machine& pc, const std::vector<uint8_t>& scans, uint64_t start = machine::seconds(0.1)) {
    for (std::size_t i = 0; i < scans.size(); ++i) {
        uint8_t code = scans[i];
        pc.edge().at(start + i * 10'000'000ull, [&pc, code] { pc.keyboard().scan(code); });
    }
}

// Runs a program that reads `count` keys through int 16h function 0.
std::vector<platform::Key> readKeys(machine::Machine& pc, int count) {
    std::vector<platform::Key> keys;
    pc.addProgram("keys", program([&](platform::Machine& m, const platform::Args&) {
        auto bios = m.bios();
        for (int i = 0; i < count; ++i) keys.push_back(bios.readKey());
        return 0;
    }));
    pc.run("keys");
    return keys;
}

struct NamedKey {
    std::string name;
    uint8_t ch, scan;
};

TEST(Keyboard, EveryScriptKeyNameReachesInt16) {
    std::vector<NamedKey> table = {
        {"enter", 0x0D, 0x1C}, {"tab", 0x09, 0x0F}, {"shift+tab", 0x00, 0x0F}, {"esc", 0x1B, 0x01},
        {"backspace", 0x08, 0x0E}, {"up", 0, 0x48}, {"down", 0, 0x50}, {"left", 0, 0x4B},
        {"right", 0, 0x4D}, {"home", 0, 0x47}, {"end", 0, 0x4F}, {"pgup", 0, 0x49},
        {"pgdn", 0, 0x51}, {"ins", 0, 0x52}, {"del", 0, 0x53},
    };
    for (int n = 1; n <= 10; ++n) {
        table.push_back({"f" + std::to_string(n), 0, uint8_t(0x3B + n - 1)});
        table.push_back({"alt+f" + std::to_string(n), 0, uint8_t(0x68 + n - 1)});
    }
    machine::Machine pc(machine::Config{});
    machine::Typist typist(pc.edge());
    for (const NamedKey& k : table) ASSERT_TRUE(typist.keyAt(machine::seconds(0.1), k.name)) << k.name;
    auto keys = readKeys(pc, int(table.size()));
    ASSERT_EQ(keys.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(keys[i].ch, table[i].ch) << table[i].name;
        EXPECT_EQ(keys[i].scan, table[i].scan) << table[i].name;
    }
    pc.idleUntil(pc.edge().nowNs() + machine::seconds(1));  // the last releases come after the last key
    EXPECT_EQ(pc.memory().readByte(platform::BDA_KEYBOARD_FLAGS) & 0x0F, 0);
    EXPECT_FALSE(machine::scanCodesForKeyName("f11"));
    EXPECT_FALSE(machine::scanCodesForKeyName("alt+f0"));
}

TEST(Keyboard, BothShiftsSetBothFlagsAndTypeNothing) {
    machine::Machine pc(machine::Config{});
    auto s = machine::scanCodesForKeyName("both-shifts");
    ASSERT_EQ(*s, (std::vector<uint8_t>{0x2A, 0x36, 0xB6, 0xAA}));
    std::vector<uint8_t> flags;
    for (std::size_t i = 0; i < s->size(); ++i) {
        uint8_t code = (*s)[i];
        pc.edge().at(machine::seconds(0.1) * (i + 1), [&pc, code] { pc.keyboard().scan(code); });
        pc.edge().at(machine::seconds(0.1) * (i + 1) + 5'000'000, [&] { flags.push_back(pc.memory().readByte(platform::BDA_KEYBOARD_FLAGS) & 3); });
    }
    pc.idleUntil(machine::seconds(1));
    EXPECT_EQ(flags, (std::vector<uint8_t>{2, 3, 2, 0}));
    EXPECT_EQ(pc.keyboard().bufferedKeys(), 0u);
}

TEST(Keyboard, TextInBothLayersAsMainEncodingBytes) {
    // "Ab1" in Latin, then Ж, ж, Ё, ё, ю in the Cyrillic layer, then a Latin z.
    const std::vector<uint8_t> text = {'A', 'b', '1', 0xB6, 0xD6, 0xF0, 0xF1, 0xEE, '!', 'z', '\r'};
    machine::Machine pc(machine::Config{});
    machine::Typist typist(pc.edge());
    ASSERT_TRUE(typist.textAt(machine::seconds(0.1), std::string(text.begin(), text.end())));
    auto keys = readKeys(pc, int(text.size()));
    const uint8_t scanOf[] = {0x1E, 0x30, 0x02, 0x27, 0x27, 0x29, 0x29, 0x34, 0x02, 0x2C, 0x1C};
    for (std::size_t i = 0; i < text.size(); ++i) {
        EXPECT_EQ(keys[i].ch, text[i]) << i;
        EXPECT_EQ(keys[i].scan, scanOf[i]) << i;
    }
}

TEST(Keyboard, AltWithNumericKeypadGivesCharacterWithScanZero) {
    machine::Machine pc(machine::Config{});
    // Alt down, keypad 1 7 6, Alt up: character 176 (B0h).
    typeScans(pc, {0x38, 0x4F, 0xCF, 0x47, 0xC7, 0x4D, 0xCD, 0xB8, 0x1E, 0x9E});
    auto keys = readKeys(pc, 2);
    EXPECT_EQ(keys[0].ch, 0xB0);
    EXPECT_EQ(keys[0].scan, 0);
    EXPECT_EQ(keys[1].ch, 'a');  // the keyboard goes on normally
}

TEST(Keyboard, CtrlAltAndNumLock) {
    machine::Machine pc(machine::Config{});
    // Ctrl+C, Alt+X, then keypad 8 without and with Num Lock.
    typeScans(pc, {0x1D, 0x2E, 0xAE, 0x9D, 0x38, 0x2D, 0xAD, 0xB8, 0x48, 0xC8, 0x45, 0xC5, 0x48, 0xC8});
    auto keys = readKeys(pc, 4);
    EXPECT_EQ(keys[2].ch, 0);
    EXPECT_EQ(keys[2].scan, 0x48);
    EXPECT_EQ(keys[3].ch, '8');
    EXPECT_EQ(keys[3].scan, 0x48);
    EXPECT_EQ(keys[0].ch, 0x03);
    EXPECT_EQ(keys[0].scan, 0x2E);
    EXPECT_EQ(keys[1].ch, 0);
    EXPECT_EQ(keys[1].scan, 0x2D);
}

TEST(Keyboard, FullBufferBeepsAndDropsTheKey) {
    machine::Machine pc(machine::Config{});
    std::vector<uint8_t> scans;
    for (int i = 0; i < 16; ++i) {
        scans.push_back(0x1E);
        scans.push_back(0x9E);
    }
    typeScans(pc, scans);
    pc.idleUntil(machine::seconds(2));
    EXPECT_EQ(pc.keyboard().bufferedKeys(), 15u);
    EXPECT_EQ(pc.video().bells(), 1u);
}

// The typist does not overrun the buffer that the test above fills by hand: a long text typed
// while nobody reads waits at the full buffer and arrives whole, in order, without a bell.
TEST(Keyboard, TypistWaitsWhileTheKeyBufferIsFull) {
    machine::Machine pc(machine::Config{});
    machine::Typist typist(pc.edge());
    std::string text;
    for (int i = 0; i < 243; ++i) text += char(i % 7 == 6 ? ' ' : 'A' + i % 26);
    ASSERT_TRUE(typist.textAt(machine::seconds(0.1), text));
    pc.idleUntil(machine::seconds(10));  // nobody reads for ten seconds
    EXPECT_EQ(pc.keyboard().bufferedKeys(), 15u);
    std::string got;
    for (const platform::Key& k : readKeys(pc, int(text.size()))) got += char(k.ch);
    EXPECT_EQ(got, text);
    EXPECT_EQ(pc.video().bells(), 0u);
    pc.idleUntil(pc.edge().nowNs() + machine::seconds(1));
    EXPECT_TRUE(typist.idle());
}

TEST(Keyboard, PollingProgramSkipsToTheNextEvent) {
    machine::Machine pc(machine::Config{});
    typeScans(pc, {0x1E, 0x9E}, machine::seconds(3600));
    uint64_t polls = 0;
    pc.addProgram("poll", program([&](platform::Machine& m, const platform::Args&) {
        auto bios = m.bios();
        while (!bios.peekKey()) ++polls;
        return bios.readKey().ch;
    }));
    EXPECT_EQ(pc.run("poll").exitCode, 'a');
    EXPECT_GE(pc.edge().nowNs(), machine::seconds(3600));
    EXPECT_LT(polls, 3600u * 19 * 4);  // a few polls a tick, not one per microsecond
}

// A loop that polls the keyboard is put to sleep until the next event only while it waits: when
// it makes no platform call between its polls. One that takes something out of a handler's
// queue (cli/sti) or talks to a device between polls is working and keeps the clock on its own
// pace; a handler the poll goes through (a resident filter on int 16h) is no call of the loop's.
TEST(Keyboard, APollingLoopSleepsOnlyWhenItMakesNoOtherCall) {
    struct Case {
        const char* loop;
        bool filterOnInt16;
        std::function<void(platform::Machine&)> betweenPolls;
        bool waits;
    };
    const Case cases[] = {
        {"polls only", false, [](platform::Machine&) {}, true},
        {"polls through a filter that chains on", true, [](platform::Machine&) {}, true},
        {"takes from a queue with interrupts off", false,
         [](platform::Machine& m) {
             m.cpu().cli();
             m.cpu().sti();
         },
         false},
        {"reads a port", false, [](platform::Machine& m) { m.ports().in(0x61); }, false},
    };
    constexpr int POLLS = 300;
    constexpr uint64_t TICK_NS = 54'925'000;
    for (const Case& c : cases) {
        machine::Machine pc(machine::Config{});
        uint64_t elapsed = 0;
        pc.addProgram("loop", program([&](platform::Machine& m, const platform::Args& a) {
            platform::FarPtr previous = m.dos().getVector(0x16);
            if (c.filterOnInt16)
                m.dos().setVector(0x16, m.cpu().placeHandler(platform::FarPtr(a.psp, 0x100), [&m, previous](platform::Regs& r) {
                    m.cpu().sti();
                    m.cpu().callInterruptHandler(previous, r);
                }));
            auto bios = m.bios();
            const uint64_t start = pc.edge().nowNs();
            for (int i = 0; i < POLLS; ++i) {
                bios.peekKey();
                c.betweenPolls(m);
            }
            elapsed = pc.edge().nowNs() - start;
            m.dos().setVector(0x16, previous);
            return 0;
        }));
        pc.run("loop");
        if (c.waits)
            EXPECT_GT(elapsed, 50 * TICK_NS) << c.loop;  // about a tick for every three polls
        else
            EXPECT_LT(elapsed, TICK_NS) << c.loop;       // a few microseconds a pass
    }
}

}  // namespace

namespace {

// Any byte from the keyboard or the line is taken without a fault: random scan codes and line
// bytes while a program reads keys and the receive interrupt reads the USART.
TEST(Keyboard, RandomScanCodesAndLineBytesAreSafe) {
    machine::Machine pc(machine::Config{});
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return uint8_t(seed >> 16);
    };
    for (int i = 0; i < 4000; ++i) {
        uint8_t scan = next(), line = next();
        pc.edge().at(machine::seconds(0.1) + i * 3'000'000ull, [&pc, scan] { pc.keyboard().scan(scan); });
        pc.edge().at(machine::seconds(0.1) + i * 3'000'000ull + 1'000'000, [&pc, line] { pc.edge().receive(line); });
    }
    int keys = 0;
    pc.addProgram("eat", program([&](platform::Machine& m, const platform::Args& a) {
        m.dos().setVector(0x0B, m.cpu().placeHandler(platform::FarPtr(a.psp, 0x100), [&m](platform::Regs&) {
            m.ports().in(0x3FC);
            m.ports().out(0x20, 0x20);
        }));
        m.ports().out(0x21, 0x00);
        for (uint8_t v : {0x01, 0x01, 0x40, 0xC2, 0x05}) m.ports().out(0x3FD, v);
        auto bios = m.bios();
        uint64_t end = pc.edge().nowNs() + machine::seconds(13);
        while (pc.edge().nowNs() < end)
            if (bios.peekKey()) {
                bios.readKey();
                ++keys;
            }
        m.ports().out(0x21, 0x18);
        m.dos().setVector(0x0B, m.dos().getVector(0x0A));
        return 0;
    }));
    EXPECT_EQ(pc.run("eat").exitCode, 0);
    EXPECT_GT(keys, 0);
}

}  // namespace
