// The stand-alone terminal in a headless machine: keys go out as codes paced by the echo or the
// time-out, codes from the line go straight to the screen, and every way out gives the vectors
// back with IRQ 3 and 4 masked.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "machine/typist.h"
#include "platform/bios_data.h"
#include "platform/scan_codes.h"
#include "tests/linerecv/scenario.h"
#include "ttyterm/ttyterm.h"

using namespace scenario;

namespace {

constexpr uint64_t SECOND = 1000 * MS;
const machine::Typist::Keystroke CTRL_C = {platform::SCAN_CTRL, 0x2E, 0x2E | platform::BREAK_BIT,
                                          platform::SCAN_CTRL | platform::BREAK_BIT};
const machine::Typist::Keystroke CTRL_BREAK = {platform::SCAN_CTRL, platform::SCAN_SCROLL_LOCK,
                                              platform::SCAN_SCROLL_LOCK | platform::BREAK_BIT,
                                              platform::SCAN_CTRL | platform::BREAK_BIT};

class Terminal : public ::testing::Test {
protected:
    Terminal() : pc(configWithDrive(dir)) { pc.addProgram("ttyterm", ttyterm::makeProgram); }

    // Attaches the far end, then runs ttyterm until F10 at `f10At` (or whatever ends it first).
    machine::RunResult run(bool echo, uint64_t f10At) {
        farEnd = std::make_shared<FarEnd>(echo);
        pc.serial().attachLine(farEnd);
        typist.keyAt(f10At, "f10");
        tickBefore = vector(pc, 0x1C);
        lineBefore = vector(pc, 0x0B);
        return pc.run("ttyterm");
    }
    void type(uint64_t at, const std::string& mainBytes) { EXPECT_TRUE(typist.textAt(at, mainBytes)) << mainBytes; }
    void key(uint64_t at, const std::string& name) { EXPECT_TRUE(typist.keyAt(at, name)) << name; }

    void expectLeftCleanly() {
        EXPECT_TRUE(vector(pc, 0x1C) == tickBefore);
        EXPECT_TRUE(vector(pc, 0x0B) == lineBefore);
        EXPECT_EQ(pc.ports().in(0x21) & 0x18, 0x18) << "IRQ 3 and 4 masked";
    }

    TempDir dir;
    machine::Machine pc;
    machine::Typist typist{pc.edge()};
    std::shared_ptr<FarEnd> farEnd;
    platform::FarPtr tickBefore, lineBefore;
};

TEST_F(Terminal, StartUpProgramsTheAdapterAndF10RestoresTheVectors) {
    std::size_t writesBefore = pc.portWrites().size();
    machine::RunResult r = run(true, 1 * SECOND);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.resident);
    expectLeftCleanly();

    std::vector<std::pair<uint16_t, uint8_t>> adapter;
    for (std::size_t i = writesBefore; i < pc.portWrites().size(); ++i) {
        const machine::PortWrite& w = pc.portWrites()[i];
        if ((w.port >= 0x3F8 && w.port <= 0x3FD) || w.port == 0x278) adapter.emplace_back(w.port, w.value);
    }
    const std::vector<std::pair<uint16_t, uint8_t>> expected = {
        {0x3FB, 0x36}, {0x3F8, 0x00}, {0x3F8, 0x0C}, {0x3FB, 0x76}, {0x3F9, 0x00}, {0x3F9, 0x0C},
        {0x3FD, 0x01}, {0x3FD, 0x01}, {0x3FD, 0x40}, {0x3FD, 0xC2}, {0x3FD, 0x05}, {0x278, 0x03}};
    EXPECT_EQ(adapter, expected);
}

TEST_F(Terminal, NextCodeGoesOutAtTheFirstTickAfterItsEcho) {
    type(100 * MS, "aaaa");
    run(true, 5 * SECOND);
    EXPECT_EQ(sentCodes(pc), (std::vector<uint8_t>{31, 3, 3, 3, 3}));
    std::vector<uint64_t> writes = dataWriteTimes(pc);
    ASSERT_EQ(writes.size(), 5u);
    ASSERT_EQ(farEnd->echoTimes.size(), 5u);
    for (std::size_t k = 1; k < writes.size(); ++k) {
        EXPECT_GT(writes[k], farEnd->echoTimes[k - 1]);
        EXPECT_LE(double(writes[k] - farEnd->echoTimes[k - 1]), TICK_NS + 1e6) << "code " << k;
    }
    EXPECT_EQ(screenRow(pc, 0), "AAAA");
    expectLeftCleanly();
}

TEST_F(Terminal, WithoutEchoEachCodeGoesOutAtThe101stTick) {
    type(100 * MS, "ab");
    run(false, 20 * SECOND);
    EXPECT_EQ(sentCodes(pc), (std::vector<uint8_t>{31, 3, 25}));
    std::vector<uint64_t> writes = dataWriteTimes(pc);
    ASSERT_EQ(writes.size(), 3u);
    for (std::size_t k = 1; k < writes.size(); ++k) {
        double ticks = double(writes[k] - writes[k - 1]) / TICK_NS;
        EXPECT_GT(ticks, 100.5);
        EXPECT_LT(ticks, 101.5);
    }
    EXPECT_EQ(screenRow(pc, 0), "") << "nothing comes back, nothing is shown";
}

TEST_F(Terminal, FarEndTrafficHoldsTheSenderUntilThe11thTick) {
    uint64_t lastIncoming = scheduleCodes(pc, 1 * SECOND, {31, 8, 5, 5}) - CHARACTER_NS;
    type(1 * SECOND + 20 * MS, "a");
    run(true, 6 * SECOND);
    std::vector<uint64_t> writes = dataWriteTimes(pc);
    ASSERT_FALSE(writes.empty());
    double ticks = double(writes[0] - lastIncoming) / TICK_NS;
    EXPECT_GT(ticks, 10.0);
    EXPECT_LT(ticks, 11.0);
    EXPECT_EQ(screenRow(pc, 0), "SSA");
}

TEST_F(Terminal, EnterSendsCarriageReturnAndLineFeed) {
    type(100 * MS, "a\rb");
    run(true, 5 * SECOND);
    EXPECT_EQ(sentCodes(pc), (std::vector<uint8_t>{31, 3, 8, 2, 25}));
    EXPECT_EQ(screenRow(pc, 0), "A");
    EXPECT_EQ(screenRow(pc, 1), "B") << "carriage return to column 0, line feed to the next row";
}

TEST_F(Terminal, FirstLetterOfEveryRegisterIsPrecededByItsShift) {
    type(100 * MS, "\xD0\xC2" "1a");  // а Т (main encoding), 1, a
    run(true, 5 * SECOND);
    EXPECT_EQ(sentCodes(pc), (std::vector<uint8_t>{0, 3, 16, 27, 23, 31, 3}));
    EXPECT_EQ(screenRow(pc, 0), "\xB0\xC2" "1A");
}

// The far end's shifts move the line's register: the next character goes with its own shift
// again, or a D would arrive as figures (ITA2's who-are-you) and 789 as UIO.
TEST_F(Terminal, AfterTheFarEndMovedTheRegisterTheNextCharacterGoesWithItsShift) {
    struct Case {
        const char* name;
        const char* before;            // typed first
        std::vector<uint8_t> farEnd;   // then sent by the far end
        const char* after;             // then typed
        std::vector<uint8_t> expected; // all the codes the terminal sent
    };
    const Case cases[] = {
        {"A, far end 1, D", "a", {27, 23}, "d", {31, 3, 31, 9}},
        {"7, far end A, 89", "7", {31, 3}, "89", {27, 7, 27, 6, 24}},
        {"far end's Cyrillic shift between two Latin letters", "a", {0}, "b", {31, 3, 31, 25}},
        {"a far-end letter moves no register", "a", {3}, "b", {31, 3, 25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir;
        machine::Machine m(configWithDrive(caseDir));
        m.addProgram("ttyterm", ttyterm::makeProgram);
        machine::Typist keys{m.edge()};
        m.serial().attachLine(std::make_shared<FarEnd>(true));
        EXPECT_TRUE(keys.textAt(100 * MS, c.before));
        scheduleCodes(m, 1 * SECOND, c.farEnd);
        EXPECT_TRUE(keys.textAt(3 * SECOND, c.after));
        EXPECT_TRUE(keys.keyAt(6 * SECOND, "f10"));
        m.run("ttyterm");
        EXPECT_EQ(sentCodes(m), c.expected);
    }
}

TEST_F(Terminal, UnsendableAndFunctionKeysSendNothing) {
    type(100 * MS, "!@;");
    key(200 * MS, "f1");
    key(220 * MS, "up");
    key(240 * MS, "alt+f3");
    run(true, 2 * SECOND);
    EXPECT_TRUE(sentCodes(pc).empty());
    EXPECT_EQ(screenRow(pc, 0), "");
}

TEST_F(Terminal, FarEndTextIsShownAtOnce) {
    scheduleCodes(pc, 500 * MS, {0, 16, 1, 5, 16, 4, 27, 23, 19, 1});  // ТЕСТ 123
    run(false, 3 * SECOND);
    EXPECT_EQ(screenRow(pc, 0), "\xC2\xB5\xC1\xC2 123");
}

TEST_F(Terminal, FigureCodeNineRingsTheBell) {
    scheduleCodes(pc, 500 * MS, {9, 27, 9});
    run(false, 2 * SECOND);
    EXPECT_EQ(pc.video().bells(), 1u);
    EXPECT_EQ(screenRow(pc, 0), "\xB4") << "in the Cyrillic register code 9 is Д";
}

TEST_F(Terminal, TypingAheadOfTheLineLosesNoCode) {
    // 139 letters after the Latin shift: more than the queue holds while the line is busy.
    std::string text;
    std::vector<uint8_t> expected{31};
    const uint8_t latin[26] = {3, 25, 14, 9, 1, 13, 26, 20, 6, 11, 15, 18, 28,
                               12, 24, 22, 23, 10, 5, 16, 7, 30, 19, 29, 21, 17};
    for (int i = 0; i < 139; ++i) {
        text += char('a' + i % 26);
        expected.push_back(latin[i % 26]);
    }
    type(100 * MS, text);
    run(true, 90 * SECOND);
    EXPECT_EQ(sentCodes(pc), expected);
}

TEST_F(Terminal, StoppedRunStillRestoresTheVectors) {
    type(100 * MS, "aaaa");
    pc.edge().at(700 * MS, [this] { pc.edge().requestStop(); });
    machine::RunResult r = run(true, 60 * SECOND);
    EXPECT_TRUE(r.stopped);
    expectLeftCleanly();
    // Later ticks and line interrupts must not reach the ended program.
    scheduleCodes(pc, pc.edge().nowNs() + MS, {3});
    pc.idleUntil(pc.edge().nowNs() + 2 * SECOND);
}

// Ctrl+C types the byte 03h, which has no telegraph code: nothing goes out, DOS shows no ^C and
// the terminal goes on, even when an earlier program's Ctrl+Break left the BIOS's break bit set.
TEST_F(Terminal, CtrlCIsAKeyWithoutACode) {
    pc.memory().writeByte(platform::BDA_BREAK, 0x80);
    type(100 * MS, "a");
    typist.typeAt(200 * MS, {CTRL_C});
    type(300 * MS, "b");
    machine::RunResult r = run(true, 3 * SECOND);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_GE(pc.edge().nowNs(), 3 * SECOND) << "ended by F10, not by the Ctrl+C";
    EXPECT_EQ(sentCodes(pc), (std::vector<uint8_t>{31, 3, 25}));
    EXPECT_EQ(screenRow(pc, 0), "AB");
    expectLeftCleanly();
}

// Ctrl+Break is the other way out: the terminal leaves as at F10, codes already sent echoed and
// nothing of its own on the screen.
TEST_F(Terminal, CtrlBreakEndsItAsF10Does) {
    type(100 * MS, "aa");
    typist.typeAt(2 * SECOND, {CTRL_BREAK});
    machine::RunResult r = run(true, 60 * SECOND);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(r.resident);
    EXPECT_LT(pc.edge().nowNs(), 60 * SECOND) << "ended by the break, not by F10";
    EXPECT_EQ(sentCodes(pc), (std::vector<uint8_t>{31, 3, 3}));
    EXPECT_EQ(screenRow(pc, 0), "AA");
    expectLeftCleanly();
    scheduleCodes(pc, pc.edge().nowNs() + MS, {3});
    pc.idleUntil(pc.edge().nowNs() + 2 * SECOND);
}

}  // namespace
