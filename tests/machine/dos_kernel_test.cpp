// The DOS kernel: console input and output, Ctrl+C and Ctrl+Break, date and time, files that
// stay inside their drive folder, memory.
#include <gtest/gtest.h>

#include <fstream>

#include "machine/keyboard_layout.h"
#include "machine/typist.h"
#include "machine_test_support.h"
#include "platform/bios.h"

using namespace machine_test;
using platform::FarPtr;
using platform::Regs;

namespace {

TEST(DosDate, ValidityAsDosHasIt) {
    machine::Machine pc(machine::Config{});
    platform::Dos& dos = pc.dos();
    struct Case {
        uint16_t y;
        uint8_t m, d;
        bool ok;
    };
    // The order matters: 2099-12-31 is the last date accepted and only refused ones follow, so the
    // year read after the loop is 2099. A valid case added at the end would change that.
    for (Case c : {Case{1990, 4, 31, false}, Case{1990, 2, 29, false}, Case{1992, 2, 29, true}, Case{2000, 2, 29, true},
                   Case{1979, 12, 31, false}, Case{2099, 12, 31, true}, Case{2100, 1, 1, false}, Case{1990, 13, 1, false},
                   Case{1990, 1, 0, false}}) {
        EXPECT_EQ(dos.setDate(c.y, c.m, c.d), c.ok) << c.y << "-" << int(c.m) << "-" << int(c.d);
    }
    // Read before the time is set to 23:59:59.99, from where the next tick would carry the date
    // past midnight.
    platform::DosDate d = dos.getDate();
    EXPECT_EQ(d.year, 2099);  // the refused dates left the last good one
    EXPECT_TRUE(dos.setTime(23, 59, 59, 99));
    EXPECT_FALSE(dos.setTime(24, 0, 0, 0));
    EXPECT_FALSE(dos.setTime(12, 60, 0, 0));
}

TEST(DosFiles, PathsNeverLeaveTheDriveFolder) {
    TempDrive d;
    std::filesystem::create_directories(d.root / "outside");
    { std::ofstream(d.root / "outside" / "secret.txt") << "x"; }
    // The link lies inside the drive folder but its target does not, so checking the text of a
    // path is not enough; the kernel has to see where the path really leads.
    std::filesystem::create_symlink(d.root / "outside", d.root / "C" / "link");
    machine::Machine pc(configWith(d));
    platform::Dos& dos = pc.dos();
    // The cases climb with "..", with and without a drive letter or a leading backslash, go
    // through the link, and give an absolute host path. "LINK" is in capitals because DOS names
    // ignore case, so it must be matched with the host's "link" and then refused too.
    for (std::string path : std::vector<std::string>{"C:..\\outside\\secret.txt", "..\\..\\x.txt", "C:\\..\\new.txt", "link\\secret.txt",
                             (d.root / "outside" / "abs.txt").string(), "LINK\\made.txt"}) {
        // Creating comes first, as a create that wrongly succeeded would leave a host file for the
        // checks after the loop to find.
        auto created = dos.create(path);
        EXPECT_FALSE(created.ok()) << path;
        EXPECT_NE(created.error, 0) << path;
        EXPECT_FALSE(dos.open(path, platform::OpenAccess::Read).ok()) << path;
        EXPECT_NE(dos.remove(path), 0) << path;
    }
    EXPECT_TRUE(std::filesystem::exists(d.root / "outside" / "secret.txt"));
    EXPECT_FALSE(std::filesystem::exists(d.root / "new.txt"));
    EXPECT_FALSE(std::filesystem::exists(d.root / "outside" / "made.txt"));
    EXPECT_FALSE(std::filesystem::exists(d.root / "outside" / "abs.txt"));
    // A default-constructed iterator marks the end of a listing, so the two compare unequal while
    // the folder still holds an entry.
    EXPECT_EQ(std::filesystem::directory_iterator(d.root / "outside") == std::filesystem::directory_iterator(), false);
}

TEST(DosConsole, PrintStringStopsAtDollar) {
    machine::Machine pc(machine::Config{});
    pc.dos().printString("Hello$ not this");
    // The '!' lands right after "Hello": the dollar sign is neither printed nor followed by a new
    // line.
    pc.dos().writeChar('!');
    EXPECT_EQ(screenRow(pc, 0), "Hello!");
}

TEST(DosConsole, BufferedInputEditsAndEchoes) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    machine::Typist typist(pc.edge());
    // The keys are scheduled before the run, which returns once the program has ended. The
    // backspace takes back the c, then d and e fill the four places as "abde"; f, g and h are
    // refused with a bell each, and the CR ends the line.
    ASSERT_TRUE(typist.textAt(machine::seconds(0.1), "abc\bdefgh\r"));
    std::optional<std::string> line;
    pc.addProgram("ask", program([&](platform::Machine& m, const platform::Args&) {
        line = m.dos().bufferedInput(5);  // room for 4 characters and the CR
        return 0;
    }));
    pc.run("ask");
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "abde");
    EXPECT_EQ(screenRow(pc, 0), "abde");
    EXPECT_EQ(pc.edge().screen().cursorColumn, 0);  // the CR is echoed, no LF
    EXPECT_EQ(pc.video().bells(), 3u);       // f, g, h did not fit
}

TEST(DosConsole, RawKeyGivesExtendedKeysInTwoReads) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    auto f10 = machine::scanCodesForKeyName("f10");
    pc.edge().at(machine::seconds(0.1), [&] { pc.keyboard().scan((*f10)[0]); });
    machine::Typist typist(pc.edge());
    ASSERT_TRUE(typist.textAt(machine::seconds(0.2), "\x03"));  // Ctrl+C: 07h does not check
    std::vector<uint8_t> got;
    pc.addProgram("raw", program([&](platform::Machine& m, const platform::Args&) {
        for (int i = 0; i < 3; ++i) got.push_back(m.dos().rawKey());
        return 0;
    }));
    EXPECT_EQ(pc.run("raw").exitCode, 0);
    // F10 has no character, so its first read gives 0 and the next its scan code 44h. Two keys
    // thus need three reads, and the third returns Ctrl+C as plain byte 03h.
    EXPECT_EQ(got, (std::vector<uint8_t>{0x00, 0x44, 0x03}));
}

TEST(DosConsole, CtrlCEndsTheProgramThroughInt23WithDestructors) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    machine::Typist typist(pc.edge());
    ASSERT_TRUE(typist.textAt(machine::seconds(0.1), "\x03"));
    bool destroyed = false;
    // Its destructor runs only if the program's stack is unwound, so ending a program from inside
    // a DOS call must not skip the objects in its frames.
    struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
    };
    pc.addProgram("wait", program([&](platform::Machine& m, const platform::Args&) {
        Guard g{destroyed};
        m.dos().readKey();
        return 9;
    }));
    machine::RunResult r = pc.run("wait");
    // The default int 23h ends the program with code 0; the return of 9 is not reached.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(screenRow(pc, 0), "^C");
}

TEST(DosConsole, CtrlBreakSetsTheFlagAndAHookedInt23Decides) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    // Ctrl down, Break, Ctrl up, then the letter x.
    machine::Typist typist(pc.edge());
    // A release code is the press code plus 80h: 46h gives C6h, 1Dh gives 9Dh. The x comes
    // afterwards so that the read still waiting after the break has a key to return.
    typist.typeAt(machine::seconds(0.1), {{0x1D, 0x46, 0xC6, 0x9D}, {0x2D, 0xAD}});
    int breaks = 0;
    pc.addProgram("hook", program([&](platform::Machine& m, const platform::Args& a) {
        // The handler sits in the program's own segment and simply returns, which makes DOS go on
        // with the interrupted read instead of ending the program. That is why the exit code is
        // the x.
        m.dos().setVector(0x23, m.cpu().placeHandler(FarPtr(a.psp, 0x100), [&](Regs&) { ++breaks; }));
        return m.dos().readKey();
    }));
    EXPECT_EQ(pc.run("hook").exitCode, 'x');
    EXPECT_EQ(breaks, 1);
}

// A program's own break handler runs in DOS's int 23h and may end the program as it likes; it
// is gone once that program has ended.
TEST(DosConsole, APlatformBreakHandlerRunsForItsProgramOnly) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    machine::Typist typist(pc.edge());
    ASSERT_TRUE(typist.textAt(machine::seconds(0.1), "\x03"));
    int breaks = 0;
    pc.addProgram("own", program([&](platform::Machine& m, const platform::Args&) {
        m.dos().setBreakHandler([&] {
            ++breaks;
            // Exits from within the handler, so readKey does not return and the code is 5, not 9.
            m.dos().exit(5);
        });
        m.dos().readKey();
        return 9;
    }));
    EXPECT_EQ(pc.run("own").exitCode, 5);
    EXPECT_EQ(breaks, 1);
    // Virtual time has moved on during the first run, so the second Ctrl+C is timed from now
    // rather than from zero.
    ASSERT_TRUE(typist.textAt(pc.edge().nowNs() + machine::seconds(0.1), "\x03"));
    pc.addProgram("plain", program([&](platform::Machine& m, const platform::Args&) {
        m.dos().readKey();
        return 9;
    }));
    // With the first program's handler gone the default applies again: code 0, and the count stays
    // at 1.
    EXPECT_EQ(pc.run("plain").exitCode, 0);
    EXPECT_EQ(breaks, 1);
}

// 07h takes a Ctrl+Break as the Ctrl+C byte without acting on it, so the break is used up
// there and does not end the next program at its first console output.
TEST(DosConsole, RawKeyTakesACtrlBreakAsCtrlCAndUsesItUp) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    machine::Typist typist(pc.edge());
    typist.typeAt(machine::seconds(0.1), {{0x1D, 0x46, 0xC6, 0x9D}, {0x1C, 0x9C}});  // Ctrl+Break, then Enter
    pc.edge().at(machine::seconds(0.5), [&pc] { pc.keyboard().scan(0x1C); });  // a spare Enter ends a read left waiting
    std::vector<uint8_t> got;
    pc.addProgram("raw", program([&](platform::Machine& m, const platform::Args&) {
        for (int i = 0; i < 2; ++i) got.push_back(m.dos().rawKey());
        return 0;
    }));
    pc.addProgram("say", program([&](platform::Machine& m, const platform::Args&) {
        m.dos().printString("hello$");
        return 5;
    }));
    EXPECT_EQ(pc.run("raw").exitCode, 0);
    EXPECT_EQ(got, (std::vector<uint8_t>{0x03, 0x0D}));
    // Console output checks for a pending break. Had the raw read left it set, this program would
    // end with 0 and not reach its 5.
    EXPECT_EQ(pc.run("say").exitCode, 5);
    EXPECT_EQ(screenRow(pc, 0), "hello");
}

TEST(DosConsole, HandleZeroReadsACookedLine) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    machine::Typist typist(pc.edge());
    ASSERT_TRUE(typist.textAt(machine::seconds(0.1), "hi\r"));
    std::string got;
    pc.addProgram("cat", program([&](platform::Machine& m, const platform::Args&) {
        uint8_t buf[3];
        // The line is four bytes long with its CR and LF, and the buffer holds three: the first
        // read gives "hi" and the CR, the second the LF that was kept back.
        for (int i = 0; i < 2; ++i) {
            auto r = m.dos().read(platform::STDIN, buf);
            got.append(reinterpret_cast<char*>(buf), r.value);
        }
        EXPECT_TRUE(m.dos().isConsole(platform::STDOUT));
        const uint8_t out[] = {'o', 'k'};
        m.dos().write(platform::STDOUT, out);
        return 0;
    }));
    pc.run("cat");
    EXPECT_EQ(got, "hi\r\n");
    // The line end is echoed as CR and LF, so the output starts on row 1, below the typed "hi".
    EXPECT_EQ(screenRow(pc, 1), "ok");
}

TEST(DosMemory, AllocateReleaseAndLargestBlock) {
    machine::Machine pc(machine::Config{});
    platform::Dos& dos = pc.dos();
    uint16_t largest = dos.largestFreeBlock();
    // Sizes are in paragraphs of 16 bytes, so 9000h is 576 KB.
    EXPECT_GT(largest, 0x9000);
    auto a = dos.allocate(0x1000);
    ASSERT_TRUE(a.ok());
    // The drop is exactly the size asked for, with no extra paragraph counted for a block header.
    EXPECT_EQ(dos.largestFreeBlock(), largest - 0x1000);
    // F000h paragraphs are 960 KB, more than the 640 KB of conventional memory.
    EXPECT_EQ(dos.allocate(0xF000).error, platform::doserr::INSUFFICIENT_MEMORY);
    EXPECT_EQ(dos.release(a.value), 0);
    EXPECT_EQ(dos.release(a.value), platform::doserr::INVALID_BLOCK);
    // The released block has joined its free neighbour again; otherwise the largest would stay
    // 1000h short.
    EXPECT_EQ(dos.largestFreeBlock(), largest);
}

TEST(DosVectors, GetAndSetThroughTheTable) {
    machine::Machine pc(machine::Config{});
    for (uint8_t v = 0x60; v <= 0x67; ++v) EXPECT_TRUE(pc.dos().getVector(v).isNull());
    // Int 1Ch is called on every timer tick, so it needs a handler even when no program has hooked
    // it.
    EXPECT_FALSE(pc.dos().getVector(0x1C).isNull());
    pc.dos().setVector(0x60, FarPtr(0x1234, 0x5678));
    // Vector n lies at 0000:4n with the offset word first: 60h times 4 is 180h, and the segment
    // follows at 182h.
    EXPECT_EQ(pc.memory().readWord(FarPtr(0, 0x180)), 0x5678);
    EXPECT_EQ(pc.memory().readWord(FarPtr(0, 0x182)), 0x1234);
}

}  // namespace
