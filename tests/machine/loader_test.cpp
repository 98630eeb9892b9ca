// Starting and ending programs: prefix and arguments, exit codes, staying resident, handlers
// that outlive or do not outlive their program.
#include <gtest/gtest.h>

#include <fstream>

#include "machine_test_support.h"
#include "platform/bios.h"
#include "platform/vector_hook.h"

using namespace machine_test;
using platform::FarPtr;
using platform::Regs;

namespace {

TEST(Loader, PrefixArgumentsAndProgramFile) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    platform::Args seen;
    std::string prefixTail;
    pc.addProgram("Echo", program([&](platform::Machine& m, const platform::Args& a) {
        seen = a;
        const platform::Memory& mem = m.memory();
        EXPECT_EQ(mem.readByte(FarPtr(a.psp, 0)), 0xCD);
        EXPECT_EQ(mem.readByte(FarPtr(a.psp, 1)), 0x20);
        uint8_t len = mem.readByte(FarPtr(a.psp, 0x80));
        for (int i = 0; i < len; ++i) prefixTail.push_back(char(mem.readByte(FarPtr(a.psp, uint16_t(0x81 + i)))));
        EXPECT_EQ(mem.readByte(FarPtr(a.psp, uint16_t(0x81 + len))), 0x0D);
        return 7;
    }));
    machine::RunResult r = pc.run("ECHO  one\ttwo ");
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_FALSE(r.resident);
    EXPECT_EQ(seen.programPath, "C:\\ECHO.EXE");
    EXPECT_EQ(seen.tail, "  one\ttwo ");
    EXPECT_EQ(prefixTail, seen.tail);
    EXPECT_EQ(seen.words, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(seen.blockBytes, 0x4000u);
    EXPECT_TRUE(std::filesystem::is_regular_file(d.root / "C" / "ECHO.EXE"));
}

TEST(Loader, ExistingProgramFileIsKept) {
    TempDrive d;
    { std::ofstream(d.root / "C" / "keep.exe") << "mine"; }
    machine::Machine pc(configWith(d));
    pc.addProgram("keep", program([](platform::Machine&, const platform::Args&) { return 0; }));
    pc.run("keep");
    std::ifstream in(d.root / "C" / "keep.exe");
    std::string s;
    in >> s;
    EXPECT_EQ(s, "mine");
    EXPECT_FALSE(std::filesystem::exists(d.root / "C" / "KEEP.EXE") && !std::filesystem::equivalent(d.root / "C" / "KEEP.EXE", d.root / "C" / "keep.exe"));
}

TEST(Loader, UnknownProgramSaysBadCommand) {
    machine::Machine pc(machine::Config{});
    machine::RunResult r = pc.run("nosuch arg");
    EXPECT_TRUE(r.notFound);
    EXPECT_EQ(screenRow(pc, 0), "Bad command or file name");
}

TEST(Loader, ExitUnwindsWithDestructorsAndFreesMemory) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    uint16_t freeBefore = pc.dos().largestFreeBlock();
    bool destroyed = false;
    struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
    };
    pc.addProgram("quit", program([&](platform::Machine& m, const platform::Args&) -> int {
        Guard g{destroyed};
        EXPECT_TRUE(m.dos().allocate(100).ok());  // a second block, freed with the program
        m.dos().exit(42);
        return 0;
    }));
    machine::RunResult r = pc.run("quit");
    EXPECT_EQ(r.exitCode, 42);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(pc.dos().largestFreeBlock(), freeBefore);
}

// A resident program's tick handler keeps counting after the program has ended; memory beyond
// the kept paragraphs is free again and a handler placed there is gone.
TEST(Loader, ResidentHandlerKeepsRunning) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    struct State {
        int ticks = 0;
    };
    auto state = std::make_shared<State>();
    uint16_t psp = 0;
    pc.addProgram("tsr", program(
                             [&, state](platform::Machine& m, const platform::Args& a) -> int {
                                 psp = a.psp;
                                 FarPtr previous = m.dos().getVector(0x1C);
                                 m.dos().setVector(0x1C, m.cpu().placeHandler(FarPtr(a.psp, 0x104), [&m, state, previous](Regs& r) {
                                     m.cpu().callInterruptHandler(previous, r);
                                     ++state->ticks;
                                 }));
                                 m.dos().setVector(0x62, m.cpu().placeHandler(FarPtr(a.psp, 0x3000), [](Regs&) {}));
                                 m.dos().stayResident(0x20, 3);  // keeps 512 bytes
                                 return 0;
                             },
                             0x8000));
    machine::RunResult r = pc.run("tsr");
    EXPECT_TRUE(r.resident);
    EXPECT_EQ(r.exitCode, 3);
    int atEnd = state->ticks;
    pc.idleUntil(pc.edge().nowNs() + machine::seconds(5));
    EXPECT_NEAR(state->ticks - atEnd, 91, 1);
    // The dropped part: its handler is gone, so calling it is a machine fault.
    Regs regs;
    EXPECT_THROW(pc.cpu().intr(0x62, regs), platform::MachineFault);
    // The next program is loaded right after the kept part.
    uint16_t next = 0;
    pc.addProgram("next", program([&](platform::Machine&, const platform::Args& a) {
        next = a.psp;
        return 0;
    }));
    pc.run("next");
    EXPECT_EQ(next, psp + 0x20);
}

TEST(Loader, VectorLeftIntoEndedProgramIsAMachineFault) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    uint16_t psp = 0;
    pc.addProgram("sloppy", program([&](platform::Machine& m, const platform::Args& a) {
        psp = a.psp;
        m.dos().setVector(0x1C, m.cpu().placeHandler(FarPtr(a.psp, 0x110), [](Regs&) {}));
        return 0;  // forgets to put vector 1Ch back
    }));
    pc.run("sloppy");
    try {
        pc.idleUntil(machine::seconds(1));
        FAIL() << "no fault";
    } catch (const platform::MachineFault& e) {
        std::string expected = "machine fault: call to " + machine_test::hex4(psp) + ":0110, which no loaded program owns (vector 1Ch)";
        EXPECT_EQ(std::string(e.what()), expected);
    }
}

// A program in the usual shape whose instance holds a hook on the tick: however the run ends,
// its destructor runs while its handler is still in place (a tick that comes meanwhile reaches
// it), and the hook then gives the vector back.
enum class Ending { Return, Exit, Stop, Fault };
struct TickCounter {
    int ticks = 0;
    int ticksWhileEnding = 0;
    bool destroyed = false;
    bool faultWhileEnding = false;
};
class HookingProgram {
public:
    HookingProgram(platform::Machine& pc, Ending ending, TickCounter* counter)
        : pc_(pc), ending_(ending), counter_(counter) {}
    ~HookingProgram() {
        int ticks = counter_->ticks;
        try {
            for (int i = 0; i < 200'000 && counter_->ticks == ticks; ++i) pc_.dos().getDate();
        } catch (const platform::MachineFault&) {
            counter_->faultWhileEnding = true;
        }
        counter_->ticksWhileEnding = counter_->ticks - ticks;
        counter_->destroyed = true;
    }
    int main(const platform::Args& args) {
        tickHook_.hook(FarPtr(args.psp, 0x100), [this](Regs& r) {
            tickHook_.chain(r);
            ++counter_->ticks;
        });
        while (counter_->ticks < 3) pc_.cpu().halt();
        if (ending_ == Ending::Exit) pc_.dos().exit(5);
        if (ending_ == Ending::Stop)
            for (;;) pc_.cpu().halt();
        if (ending_ == Ending::Fault) {
            Regs r;
            pc_.cpu().callInterruptHandler(FarPtr(0x9000, 0), r);  // nobody's code
        }
        return 4;
    }

private:
    platform::Machine& pc_;
    Ending ending_;
    TickCounter* counter_;
    platform::VectorHook tickHook_{pc_, 0x1C};
};

TEST(Loader, AnInstancesHooksAreGivenBackHoweverTheRunEnds) {
    for (Ending ending : {Ending::Return, Ending::Exit, Ending::Stop, Ending::Fault}) {
        SCOPED_TRACE(int(ending));
        TempDrive d;
        machine::Machine pc(configWith(d));
        TickCounter counter;
        pc.addProgram("hook", [ending, &counter] { return platform::makeProgram<HookingProgram>(ending, &counter); });
        FarPtr before = pc.dos().getVector(0x1C);
        if (ending == Ending::Stop) pc.edge().at(machine::seconds(1), [&pc] { pc.edge().requestStop(); });
        if (ending == Ending::Fault) {
            EXPECT_THROW(pc.run("hook"), platform::MachineFault);
        } else {
            machine::RunResult r = pc.run("hook");
            EXPECT_EQ(r.stopped, ending == Ending::Stop);
        }
        EXPECT_TRUE(counter.destroyed);
        EXPECT_FALSE(counter.faultWhileEnding);
        EXPECT_EQ(counter.ticksWhileEnding, 1);
        EXPECT_TRUE(pc.dos().getVector(0x1C) == before);
        int ticks = counter.ticks;
        EXPECT_GE(ticks, 3);
        Regs r;
        pc.cpu().intr(0x1C, r);  // reaches the previous owner, not the ended program
        EXPECT_EQ(counter.ticks, ticks);
    }
}

TEST(Loader, HandlerOutsideOwnBlockIsRefused) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    pc.addProgram("wild", program([&](platform::Machine& m, const platform::Args&) {
        m.cpu().placeHandler(FarPtr(0xF000, 0x1000), [](Regs&) {});
        return 0;
    }));
    EXPECT_THROW(pc.run("wild"), platform::MachineFault);
    // The machine stays usable: the program's memory went back.
    pc.addProgram("fine", program([](platform::Machine&, const platform::Args&) { return 5; }));
    EXPECT_EQ(pc.run("fine").exitCode, 5);
}

TEST(Loader, TwoMachinesSideBySide) {
    TempDrive d1, d2;
    machine::Machine a(configWith(d1)), b(configWith(d2));
    int counted = 0;
    a.addProgram("p", program([&](platform::Machine& m, const platform::Args&) {
        m.memory().writeByte(FarPtr(0x9000, 0), 0xAA);
        return ++counted;
    }));
    EXPECT_EQ(a.run("p").exitCode, 1);
    EXPECT_TRUE(b.run("p").notFound);
    EXPECT_EQ(b.memory().readByte(FarPtr(0x9000, 0)), 0);
}

}  // namespace

namespace {

// A keyboard hook in the style of a console driver: a signature word right before its entry,
// int 27h keeping the bytes up to its end, chaining to the ROM handler, reading the flags after.
TEST(Loader, Int27KeyboardHookChainsToTheRom) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    auto bothShifts = std::make_shared<int>(0);
    pc.addProgram("hook", program([bothShifts](platform::Machine& m, const platform::Args& a) -> int {
        FarPtr previous = m.dos().getVector(0x09);
        if (m.memory().readWord(FarPtr(previous.segment, uint16_t(previous.offset - 2))) == 0x5555) return 1;
        m.memory().writeWord(FarPtr(a.psp, 0x10E), 0x5555);
        m.dos().setVector(0x09, m.cpu().placeHandler(FarPtr(a.psp, 0x110), [&m, bothShifts, previous](Regs& r) {
            m.cpu().callInterruptHandler(previous, r);
            if ((m.memory().readByte(platform::BDA_KEYBOARD_FLAGS) & 3) == 3) ++*bothShifts;
        }));
        m.dos().stayResidentBytes(0x200);
        return 0;
    }));
    machine::RunResult first = pc.run("hook");
    EXPECT_TRUE(first.resident);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(pc.run("hook").exitCode, 1);  // finds itself through the signature
    // Left Shift, right Shift, a repeat of the right one, then both released.
    uint8_t scans[] = {0x2A, 0x36, 0x36, 0xB6, 0xAA, 0x1E, 0x9E};
    for (int i = 0; i < 7; ++i) pc.edge().at(pc.edge().nowNs() + machine::seconds(0.1) * (i + 1), [&pc, s = scans[i]] { pc.keyboard().scan(s); });
    pc.idleUntil(pc.edge().nowNs() + machine::seconds(1));
    EXPECT_EQ(*bothShifts, 2);
    EXPECT_EQ(pc.keyboard().bufferedKeys(), 1u);
}

// DOS is called through platform::Dos; int 21h in register form is a machine fault, reported.
TEST(Loader, Int21WithRegistersIsAMachineFault) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    pc.addProgram("regs", program([](platform::Machine& m, const platform::Args&) -> int {
        Regs r;
        r.ax = 0x4C21;
        m.cpu().intr(0x21, r);
        return 2;
    }));
    EXPECT_THROW(pc.run("regs"), platform::MachineFault);
}

TEST(Loader, ProgramTooBigForMemory) {
    machine::Machine pc(machine::Config{});
    pc.addProgram("huge", program([](platform::Machine&, const platform::Args&) { return 0; }, 0xA0000));
    machine::RunResult r = pc.run("huge");
    EXPECT_TRUE(r.noMemory);
    EXPECT_EQ(screenRow(pc, 0), "Program too big to fit in memory");
}

}  // namespace
