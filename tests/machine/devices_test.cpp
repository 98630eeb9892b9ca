// The serial adapter, the display status port, the encoding switch and the printer.
#include <gtest/gtest.h>

#include <stdexcept>

#include "machine_test_support.h"
#include "platform/bios.h"
#include "platform/port_map.h"

using namespace machine_test;
using platform::FarPtr;
using platform::Regs;

namespace {

// Records what the adapter sends and when.
class RecordingLine : public machine::Line {
public:
    void attach(machine::Edge& c) override { edge = &c; }
    void transmit(uint8_t code) override { sent.push_back({edge->nowNs(), code}); }
    void configure(const machine::LineFrame& f) override { frame = f; }
    machine::Edge* edge = nullptr;
    std::vector<std::pair<uint64_t, uint8_t>> sent;
    machine::LineFrame frame{0, 0, machine::LineFrame::Parity::None, 0};
};

// Programs the adapter as the line programs do: 8253 counters 0 and 1 to 3072, then the 8251
// reset sequence, mode C2h, command 05h.
void programLine(platform::Ports& p, uint16_t base = 0x3F8) {
    p.out(base + 3, 0x36);
    p.out(base + 0, 0x00);
    p.out(base + 0, 0x0C);
    p.out(base + 3, 0x76);
    p.out(base + 1, 0x00);
    p.out(base + 1, 0x0C);
    for (uint8_t v : {0x01, 0x01, 0x40, 0xC2, 0x05}) p.out(base + 5, v);
}

TEST(Serial, FiftyBaudFromDivisor3072AndOneCodePer160ms) {
    TempDrive d;
    machine::Config c = configWith(d);
    c.keepRecords = true;
    machine::Machine pc(c);
    auto line = std::make_shared<RecordingLine>();
    pc.serial().attachLine(line);
    std::vector<uint8_t> txReady;
    pc.addProgram("send", program([&](platform::Machine& m, const platform::Args&) {
        auto& p = m.ports();
        programLine(p);
        for (uint8_t code : {0x1F, 0x05, 0x12}) {
            while (!(p.in(0x3FD) & 0x01)) {}
            p.out(0x3FC, code);
            txReady.push_back(p.in(0x3FD) & 0x01);
        }
        while (!(p.in(0x3FD) & 0x04)) {}  // transmitter empty
        return 0;
    }));
    pc.run("send");
    EXPECT_DOUBLE_EQ(pc.serial().baud(), 50.0);
    EXPECT_EQ(pc.serial().characterNs(), 160'000'000u);
    EXPECT_EQ(line->frame, (machine::LineFrame{50, 5, machine::LineFrame::Parity::None, 2}));
    ASSERT_EQ(line->sent.size(), 3u);
    EXPECT_EQ(line->sent[0].second, 0x1F);
    EXPECT_EQ(line->sent[1].first - line->sent[0].first, 160'000'000u);
    EXPECT_EQ(line->sent[2].first - line->sent[1].first, 160'000'000u);
    ASSERT_EQ(pc.serial().sentCodes().size(), 3u);
    EXPECT_EQ(line->sent[0].first - pc.serial().sentCodes()[0].ns, 160'000'000u);
    // The first code goes straight to the shift register, the second waits in the holding one.
    EXPECT_EQ(txReady, (std::vector<uint8_t>{1, 0, 0}));
}

TEST(Serial, ResetSequenceWorksFromEveryState) {
    // Before the reset the USART is left in each state: expecting a mode, a command, the first
    // or the second sync character of a synchronous mode.
    const std::vector<std::vector<uint8_t>> before = {{}, {0xC2}, {0x00}, {0x00, 0x16}};
    for (const auto& prefix : before) {
        TempDrive d;
        machine::Machine pc(configWith(d));
        pc.addProgram("init", program([&](platform::Machine& m, const platform::Args&) {
            for (uint8_t v : prefix) m.ports().out(0x3FD, v);
            programLine(m.ports());
            return 0;
        }));
        pc.run("init");
        EXPECT_DOUBLE_EQ(pc.serial().baud(), 50.0) << prefix.size();
        EXPECT_EQ(pc.serial().characterNs(), 160'000'000u) << prefix.size();
    }
}

// The line is told the whole frame, parity included, and the character time counts every bit.
TEST(Serial, CharacterTimeCountsEveryBitOfTheProgrammedFrame) {
    using Parity = machine::LineFrame::Parity;
    struct Case {
        uint8_t mode;
        machine::LineFrame frame;
        uint64_t characterNs;
    };
    const Case cases[] = {
        {0xC2, {50, 5, Parity::None, 2}, 160'000'000},    // the teleprinter line
        {0xD2, {50, 5, Parity::Odd, 2}, 180'000'000},     // parity adds a bit
        {0xF2, {50, 5, Parity::Even, 2}, 180'000'000},
        {0x8E, {50, 8, Parity::None, 1.5}, 210'000'000},  // 8 data bits, 1.5 stop bits
        {0x4F, {12.5, 8, Parity::None, 1}, 800'000'000},  // x64 clock factor
    };
    for (const Case& c : cases) {
        TempDrive d;
        machine::Machine pc(configWith(d));
        auto line = std::make_shared<RecordingLine>();
        pc.serial().attachLine(line);
        pc.addProgram("init", program([&](platform::Machine& m, const platform::Args&) {
            auto& p = m.ports();
            p.out(0x3FB, 0x36);
            p.out(0x3F8, 0x00);
            p.out(0x3F8, 0x0C);
            for (uint8_t v : {uint8_t(0x01), uint8_t(0x01), uint8_t(0x40), c.mode, uint8_t(0x05)}) p.out(0x3FD, v);
            return 0;
        }));
        pc.run("init");
        EXPECT_EQ(line->frame, c.frame) << int(c.mode);
        EXPECT_EQ(pc.serial().characterNs(), c.characterNs) << int(c.mode);
    }
}

TEST(Serial, ReceiveRaisesIrq3AndReadingClearsRxReady) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    std::vector<uint8_t> got;
    uint8_t waitingBefore = 0, statusAfter = 0xFF;
    pc.addProgram("recv", program([&](platform::Machine& m, const platform::Args& a) {
        auto& p = m.ports();
        pc.edge().receive(0x07);  // waits in the USART before anyone listens
        m.cpu().cli();
        FarPtr old = m.dos().getVector(0x0B);
        m.dos().setVector(0x0B, m.cpu().placeHandler(FarPtr(a.psp, 0x100), [&](Regs&) {
            if (m.ports().in(0x3FD) & 0x02) got.push_back(m.ports().in(0x3FC));
            m.ports().out(0x20, 0x20);
        }));
        p.out(0x21, uint8_t(p.in(0x21) & ~0x08));
        programLine(p);  // internal reset keeps the latched character
        waitingBefore = p.in(0x3FD) & 0x02;
        p.in(0x3FC);     // discard it
        m.cpu().sti();
        auto bios = m.bios();
        pc.edge().at(pc.edge().nowNs() + machine::seconds(1), [&] { pc.edge().receive(0x1B); });
        pc.edge().at(pc.edge().nowNs() + machine::seconds(2), [&] { pc.edge().receive(0xFF); });
        uint64_t end = pc.edge().nowNs() + machine::seconds(3);
        while (pc.edge().nowNs() < end) bios.peekKey();
        statusAfter = p.in(0x3FD);
        p.out(0x21, uint8_t(p.in(0x21) | 0x08));
        m.dos().setVector(0x0B, old);
        return 0;
    }));
    pc.run("recv");
    EXPECT_EQ(waitingBefore, 0x02);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x1B, 0x1F}));  // five data bits: the upper three are zero
    EXPECT_EQ(statusAfter & 0x02, 0);
}

TEST(Serial, OverrunKeepsTheNewestCodeUntilErrorReset) {
    machine::Machine pc(machine::Config{});
    auto& p = pc.ports();
    programLine(p);
    pc.edge().receive(3);
    pc.edge().receive(4);
    EXPECT_EQ(p.in(0x3FD) & 0x12, 0x12);  // RxRDY and overrun
    EXPECT_EQ(p.in(0x3FC), 4);
    EXPECT_EQ(p.in(0x3FD) & 0x02, 0);
    p.out(0x3FD, 0x15);  // error reset with the transmitter and receiver enabled
    EXPECT_EQ(p.in(0x3FD) & 0x10, 0);
}

TEST(Serial, NoAdapterMeansNoPortsAndBiosWordZero) {
    machine::Config c;
    c.serialAdapter = false;
    machine::Machine pc(c);
    EXPECT_EQ(pc.memory().readWord(platform::BDA_SERIAL_BASE), 0);
    EXPECT_EQ(pc.ports().in(0x3FD), 0xFF);
    machine::Machine with(machine::Config{});
    EXPECT_EQ(with.memory().readWord(platform::BDA_SERIAL_BASE), 0x3F8);
}

TEST(Video, StatusBitZeroTogglesWithinAFewReads) {
    machine::Machine pc(machine::Config{});
    int longest = 0;
    bool sawOne = false, sawVertical = false;
    for (int round = 0; round < 20000; ++round) {  // longer than a frame
        int reads = 1;
        while (pc.ports().in(0x3DA) & 0x01) {
            sawOne = true;
            ++reads;
        }
        longest = std::max(longest, reads);
        if (pc.ports().in(0x3DA) & 0x08) sawVertical = true;
    }
    EXPECT_TRUE(sawOne);
    EXPECT_TRUE(sawVertical);
    EXPECT_LE(longest, 10);
}

TEST(Video, EncodingSwitchAndLightPenLatch) {
    for (bool zeltar : {true, false}) {
        machine::Config c;
        c.zeltarVideo = zeltar;
        machine::Machine pc(c);
        auto& p = pc.ports();
        uint8_t b0 = p.in(0x3DA) & 0x02;
        p.out(0x3DB, 0);
        uint8_t b1 = p.in(0x3DA) & 0x02;
        bool alt = pc.video().altEncoding();
        p.out(0x3DC, 0);
        uint8_t b2 = p.in(0x3DA) & 0x02;
        if (zeltar) {
            EXPECT_EQ(b0, b1);
            EXPECT_EQ(b1, b2);
            EXPECT_TRUE(alt);
        } else {
            EXPECT_FALSE(b0 == b1 && b1 == b2);  // the latch follows the writes
            EXPECT_FALSE(alt);
        }
        EXPECT_FALSE(pc.video().altEncoding());
        EXPECT_TRUE(pc.edge().screen().altEncoding == false);
    }
}

TEST(Video, DisplaySwitchAndModeControl) {
    machine::Machine pc(machine::Config{});
    EXPECT_TRUE(pc.edge().screen().displayOn);
    pc.ports().out(0x3D8, 0x21);
    EXPECT_FALSE(pc.edge().screen().displayOn);
    pc.ports().out(0x3D8, 0x29);
    EXPECT_TRUE(pc.video().displayOn());
    EXPECT_EQ(pc.video().modeControl(), 0x29);
}

// A program that drives the CRT controller itself, leaving the BIOS data area alone, sees the
// screen start and the cursor where the adapter puts them.
TEST(Video, ScreenFollowsTheCrtcStartAddressAndCursorRegisters) {
    using namespace platform;
    TempDrive d;
    machine::Machine pc(configWith(d));
    struct Seen {
        uint8_t topLeft, row, column;
        bool onScreen, visible;
    };
    std::vector<Seen> seen;
    pc.addProgram("crtc", program([&](platform::Machine& m, const platform::Args&) {
        auto& p = m.ports();
        auto crtc = [&](uint8_t reg, uint8_t value) {
            p.out(CRTC_INDEX, reg);
            p.out(CRTC_DATA, value);
        };
        auto look = [&] {
            machine::ScreenSnapshot s = pc.edge().screen();
            seen.push_back({s.character(0, 0), s.cursorRow, s.cursorColumn, s.cursorOnScreen, s.cursorVisible()});
        };
        m.memory().writeByte(FarPtr(VIDEO_SEGMENT, 0), 'A');
        m.memory().writeByte(FarPtr(VIDEO_SEGMENT, 2 * 80), 'B');  // row 1
        crtc(CRTC_CURSOR_HIGH, 0x03);
        crtc(CRTC_CURSOR_LOW, 0x2A);  // cell 810: row 10, column 10
        look();
        crtc(CRTC_START_HIGH, 0x00);
        crtc(CRTC_START_LOW, 80);  // the screen starts at row 1
        look();
        crtc(CRTC_CURSOR_LOW, 0x00);
        crtc(CRTC_CURSOR_HIGH, 0x00);  // cell 0, above what is shown
        look();
        crtc(CRTC_CURSOR_LOW, 85);
        crtc(CRTC_CURSOR_START, 0x20);  // the cursor switched off
        look();
        p.out(CRTC_INDEX, CRTC_CURSOR_LOW);
        return p.in(CRTC_DATA);
    }));
    machine::RunResult r = pc.run("crtc");
    EXPECT_EQ(r.exitCode, 85);
    ASSERT_EQ(seen.size(), 4u);
    const Seen expected[] = {{'A', 10, 10, true, true}, {'B', 9, 10, true, true}, {'B', 0, 0, false, false}, {'B', 0, 5, true, false}};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].topLeft, expected[i].topLeft) << i;
        EXPECT_EQ(seen[i].onScreen, expected[i].onScreen) << i;
        EXPECT_EQ(seen[i].visible, expected[i].visible) << i;
        if (expected[i].onScreen) {
            EXPECT_EQ(seen[i].row, expected[i].row) << i;
            EXPECT_EQ(seen[i].column, expected[i].column) << i;
        }
    }
    EXPECT_EQ(pc.memory().readWord(BDA_CURSOR_POS), 0);  // the data area's copy never moved
}

// The BIOS keeps the controller in step: the active page is what is shown, with its cursor.
TEST(VideoBios, ActivePageAndItsCursorReachTheCrtc) {
    machine::Machine pc(machine::Config{});
    platform::Bios bios(pc.cpu());
    bios.setCursorPos(2, 3, 1);  // page 1, not shown yet
    EXPECT_EQ(pc.edge().screen().cursorRow, 0);
    pc.memory().writeByte(FarPtr(platform::VIDEO_SEGMENT, 0x1000), 'P');  // page 1, row 0
    platform::Regs r;
    r.setAh(0x05);
    r.setAl(1);
    pc.cpu().intr(0x10, r);
    machine::ScreenSnapshot s = pc.edge().screen();
    EXPECT_EQ(s.character(0, 0), 'P');
    EXPECT_EQ(s.cursorRow, 2);
    EXPECT_EQ(s.cursorColumn, 3);
    bios.setCursorPos(4, 5, 0);  // page 0 is not shown: the cursor stays
    EXPECT_EQ(pc.edge().screen().cursorRow, 2);
}

TEST(VideoBios, TeletypeScrollsCursorAndBell) {
    machine::Machine pc(machine::Config{});
    platform::Bios bios(pc.cpu());
    EXPECT_EQ(bios.videoMode(), 3);
    for (int i = 0; i < 25; ++i) {
        bios.teletype(uint8_t('a' + i));
        bios.teletype('\r');
        bios.teletype('\n');
    }
    bios.teletype('x');
    bios.teletype('y');
    bios.teletype('\b');
    bios.teletype('z');
    bios.teletype(0x07);
    EXPECT_EQ(screenRow(pc, 0), "b");  // "a" scrolled off
    EXPECT_EQ(screenRow(pc, 23), "y");
    EXPECT_EQ(screenRow(pc, 24), "xz");
    platform::CursorInfo c = bios.cursor();
    EXPECT_EQ(c.row, 24);
    EXPECT_EQ(c.column, 2);
    EXPECT_EQ(pc.video().bells(), 1u);
    bios.setCursorShape(platform::CURSOR_HIDDEN);
    EXPECT_FALSE(pc.edge().screen().cursorVisible());
    bios.setCursorPos(3, 70);
    bios.writeCharAttr('#', 0x1F, 20);  // runs on into the next row, cursor stays
    EXPECT_EQ(pc.edge().screen().character(4, 9), '#');
    EXPECT_EQ(pc.edge().screen().attribute(4, 9), 0x1F);
    EXPECT_EQ(pc.edge().screen().character(4, 10), ' ');
    EXPECT_EQ(bios.readCharAttr(), 0x1F00 | '#');
    bios.scrollUp(0, 0x70, 0, 0, 24, 79);
    EXPECT_EQ(pc.edge().screen().attribute(10, 10), 0x70);
    EXPECT_EQ(screenRow(pc, 24), "");
    bios.setVideoMode(3);
    EXPECT_EQ(pc.edge().screen().attribute(10, 10), 0x07);
    EXPECT_EQ(pc.edge().screen().cursorRow, 0);
}

TEST(Printer, Int17PrintsAndHandsEachByteToTheEdge) {
    TempDrive d;
    machine::Config c = configWith(d);
    c.keepRecords = true;
    machine::Machine pc(c);
    std::vector<uint8_t> taken;
    pc.edge().onPrinted([&](uint8_t byte) { taken.push_back(byte); });
    platform::Bios bios(pc.cpu());
    EXPECT_EQ(bios.printChar('H'), 0x90);
    EXPECT_EQ(bios.printChar(0xB0), 0x90);
    EXPECT_EQ(pc.printer().printed(), (std::vector<uint8_t>{'H', 0xB0}));
    EXPECT_EQ(taken, (std::vector<uint8_t>{'H', 0xB0}));
    pc.ports().out(0x278, 0x03);
    EXPECT_EQ(pc.ports().in(0x278), 0x03);
    ASSERT_FALSE(pc.portWrites().empty());
    EXPECT_EQ(pc.portWrites().back().port, 0x278);
    EXPECT_EQ(pc.portWrites().back().value, 0x03);
}

// A machine keeps no record that grows with running time unless a test asks: the devices work
// as before, the edge still gets every printed byte, and reading a record that was not kept is
// an error rather than an empty record.
TEST(Records, KeptOnlyWhenATestAsks) {
    TempDrive d;
    machine::Config c = configWith(d);
    machine::Machine pc(c);
    std::size_t taken = 0;
    pc.edge().onPrinted([&](uint8_t) { ++taken; });
    platform::Bios bios(pc.cpu());
    EXPECT_EQ(bios.printChar('H'), 0x90);
    EXPECT_EQ(taken, 1u);
    programLine(pc.ports());
    pc.ports().out(0x3FC, 0x1F);
    EXPECT_THROW(pc.portWrites(), std::logic_error);
    EXPECT_THROW(pc.serial().sentCodes(), std::logic_error);
    EXPECT_THROW(pc.printer().printed(), std::logic_error);
}

}  // namespace
