// Virtual time, the timer tick, the interrupt flag and the 8259 as programs see them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "machine/line.h"
#include "machine/pic.h"
#include "machine/system_timer.h"
#include "machine/tick_nap.h"
#include "machine/typist.h"
#include "machine_test_support.h"
#include "platform/bios.h"
#include "platform/port_map.h"

using namespace machine_test;
using platform::FarPtr;
using platform::Regs;

namespace {

// Hooks vector 1Ch, chaining to the previous handler, counts ticks for `seconds` of virtual
// time by polling the keyboard, and puts the vector back.
TEST(Timer, TickHookCountsEighteenPointTwoPerSecond) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    int ticks = 0;
    pc.addProgram("ticks", program([&](platform::Machine& m, const platform::Args& a) {
        FarPtr previous = m.dos().getVector(0x1C);
        FarPtr entry = m.cpu().placeHandler(FarPtr(a.psp, 0x200), [&, previous](Regs& r) {
            m.cpu().callInterruptHandler(previous, r);
            ++ticks;
        });
        m.dos().setVector(0x1C, entry);
        auto bios = m.bios();
        uint64_t end = pc.edge().nowNs() + machine::seconds(10);
        while (pc.edge().nowNs() < end) bios.peekKey();
        m.dos().setVector(0x1C, previous);
        return 0;
    }));
    machine::RunResult r = pc.run("ticks");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NEAR(ticks, 182, 1);
    // The BIOS count advanced with it.
    EXPECT_NEAR(pc.memory().readWord(platform::BDA_TICK_COUNT), 182, 1);
}

TEST(Timer, IdleMachineKeepsTickingAndRollsOverAtMidnight) {
    machine::Config c;
    c.clock = machine::BootClock{1990, 1, 1, 23, 59, 59};
    machine::Machine pc(c);
    pc.idleUntil(machine::seconds(2));
    uint32_t ticks = pc.memory().readWord(platform::BDA_TICK_COUNT) | uint32_t(pc.memory().readWord(platform::BDA_TICK_COUNT.plus(2))) << 16;
    EXPECT_LT(ticks, 40u);                                        // wrapped past 1800B0h
    EXPECT_EQ(pc.memory().readByte(platform::BDA_MIDNIGHT), 1);
    EXPECT_EQ(pc.dos().getDate().day, 2);
}

// Tick n falls within the nanosecond after n * 65536 / 1193182 s (its time rounded down), also
// after the years a station runs; the ticks in a span count those that have fallen by its end.
TEST(Timer, TickTimesAndTickCountsAgree) {
    const uint64_t DAY_TICKS = platform::TICKS_PER_DAY;
    for (uint64_t n : {uint64_t(1), uint64_t(2), uint64_t(18), uint64_t(19), DAY_TICKS, 400 * DAY_TICKS, 40'000 * DAY_TICKS}) {
        const uint64_t t = machine::tickTime(n);
        EXPECT_EQ(machine::ticksIn(t), n - 1) << n;
        EXPECT_EQ(machine::ticksIn(t + 1), n) << n;
    }
    EXPECT_EQ(machine::tickTime(1), 54'925'401u);
    EXPECT_EQ(machine::tickTime(DAY_TICKS), 86'399'853'031'641u);  // the BIOS day is 147 ms short
}

TEST(InterruptFlag, CliHoldsInterruptsBackUntilSti) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    int ticks = 0, ticksDuringCli = -1;
    pc.addProgram("cli", program([&](platform::Machine& m, const platform::Args& a) {
        FarPtr previous = m.dos().getVector(0x1C);
        m.dos().setVector(0x1C, m.cpu().placeHandler(FarPtr(a.psp, 0x100), [&, previous](Regs& r) {
            m.cpu().callInterruptHandler(previous, r);
            ++ticks;
        }));
        m.cpu().cli();
        EXPECT_FALSE(m.cpu().interruptsEnabled());
        uint64_t end = pc.edge().nowNs() + machine::seconds(1);
        while (pc.edge().nowNs() < end) m.ports().in(0x3DA);  // a second of platform calls
        ticksDuringCli = ticks;
        m.cpu().sti();
        int afterSti = ticks;
        m.dos().setVector(0x1C, previous);
        return afterSti;
    }));
    machine::RunResult r = pc.run("cli");
    EXPECT_EQ(ticksDuringCli, 0);
    EXPECT_EQ(r.exitCode, 1);  // the held-back request, one edge, arrives right after sti
}

// HLT waits for the next hardware interrupt (the timer tick at the latest) and costs no more
// platform calls than itself; with interrupts disabled it waits for nothing.
TEST(InterruptFlag, HaltWaitsForTheNextInterrupt) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    auto ticks = [&] { return pc.memory().readWord(platform::BDA_TICK_COUNT); };
    uint16_t afterHalt = 0, afterHaltWithCli = 0, before = 0;
    uint64_t cliStart = 0, cliEnd = 0;
    pc.addProgram("halt", program([&](platform::Machine& m, const platform::Args&) {
        before = ticks();
        m.cpu().halt();
        afterHalt = ticks();
        m.cpu().cli();
        cliStart = pc.edge().nowNs();
        m.cpu().halt();
        cliEnd = pc.edge().nowNs();
        afterHaltWithCli = ticks();
        m.cpu().sti();
        return 0;
    }));
    EXPECT_EQ(pc.run("halt").exitCode, 0);
    EXPECT_EQ(afterHalt, uint16_t(before + 1));
    EXPECT_EQ(afterHaltWithCli, afterHalt);
    EXPECT_LT(cliEnd - cliStart, machine::seconds(0.001));
}

TEST(InterruptFlag, IntrClearsIfForTheHandlerAndRestoresIt) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    bool inside = true;
    pc.addProgram("flags", program([&](platform::Machine& m, const platform::Args& a) {
        m.dos().setVector(0x61, m.cpu().placeHandler(FarPtr(a.psp, 0x100), [&](Regs& r) {
            inside = m.cpu().interruptsEnabled();
            r.setCf(true);
        }));
        Regs r;
        m.cpu().intr(0x61, r);
        bool after = m.cpu().interruptsEnabled();
        m.dos().setVector(0x61, FarPtr());
        return r.cf() && after ? 0 : 1;
    }));
    EXPECT_EQ(pc.run("flags").exitCode, 0);
    EXPECT_FALSE(inside);
}

// The 8259: masked requests wait, a request of lower priority waits while a higher one is in
// service, and the non-specific EOI ends the highest one.
TEST(Pic, MaskPriorityAndEndOfInterrupt) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    std::vector<std::string> log;
    pc.addProgram("pic", program([&](platform::Machine& m, const platform::Args& a) {
        auto& ports = m.ports();
        EXPECT_EQ(ports.in(0x21), 0x18);  // IRQ 3 and 4 masked at boot, 0 and 1 open
        FarPtr old0B = m.dos().getVector(0x0B);
        m.dos().setVector(0x0B, m.cpu().placeHandler(FarPtr(a.psp, 0x100), [&](Regs&) {
            log.push_back("irq3");
            m.ports().in(0x3FC);  // read the data: RxRDY goes
            m.ports().out(0x20, 0x20);
        }));
        m.ports().out(0x3FD, 0x01);  // leave mode state (async x1), then enable the receiver
        m.ports().out(0x3FD, 0x04);
        pc.edge().receive(5);  // request while masked
        for (int i = 0; i < 5; ++i) ports.in(0x3DA);
        log.push_back("masked");
        ports.out(0x21, 0x10);  // unmask IRQ 3
        ports.in(0x3DA);
        log.push_back("unmasked");
        m.dos().setVector(0x0B, old0B);
        ports.out(0x21, 0x18);
        return 0;
    }));
    pc.run("pic");
    EXPECT_EQ(log, (std::vector<std::string>{"masked", "irq3", "unmasked"}));
}

TEST(Pic, InServiceBlocksLowerPriorityUntilEoi) {
    machine::Pic pic;
    pic.out(0x21, 0x00);
    pic.raise(3);
    pic.raise(1);
    ASSERT_EQ(pic.pending(), 1);
    pic.acknowledge(1);
    EXPECT_EQ(pic.pending(), -1);  // IRQ 3 waits behind IRQ 1 in service
    pic.raise(0);
    EXPECT_EQ(pic.pending(), 0);   // a higher one may nest
    pic.acknowledge(0);
    pic.out(0x20, 0x20);           // ends IRQ 0, the highest in service
    pic.out(0x20, 0x0B);           // OCW3: port 20h reads the in-service register
    EXPECT_EQ(pic.in(0x20), 0x02);
    pic.out(0x20, 0x20);
    EXPECT_EQ(pic.pending(), 3);
    pic.out(0x21, 0x08);
    EXPECT_EQ(pic.pending(), -1);  // masked: still requested, not delivered
    pic.out(0x20, 0x0A);           // OCW3: port 20h reads the request register
    EXPECT_EQ(pic.in(0x20) & 0x08, 0x08);
}

TEST(Events, ScheduledAndPostedWorkRunAtSafePoints) {
    machine::Machine pc(machine::Config{});
    std::vector<uint64_t> when;
    pc.edge().at(machine::seconds(0.5), [&] { when.push_back(pc.edge().nowNs()); });
    pc.edge().post([&] { when.push_back(pc.edge().nowNs()); });
    pc.idleUntil(machine::seconds(1));
    ASSERT_EQ(when.size(), 2u);
    EXPECT_EQ(when[0], 0u);                     // posted work runs at once
    EXPECT_EQ(when[1], machine::seconds(0.5));  // headless: the clock jumps to the event
    EXPECT_EQ(pc.edge().nowNs(), machine::seconds(1));
}

TEST(Events, RequestStopEndsIdleAndTheForegroundProgram) {
    TempDrive d;
    machine::Machine pc(configWith(d));
    bool destroyed = false;
    struct Guard {
        bool& flag;
        ~Guard() { flag = true; }
    };
    pc.addProgram("forever", program([&](platform::Machine& m, const platform::Args&) {
        Guard g{destroyed};
        auto bios = m.bios();
        for (;;) bios.peekKey();
        return 0;
    }));
    pc.edge().at(machine::seconds(3), [&] { pc.edge().requestStop(); });
    machine::RunResult r = pc.run("forever");
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(pc.edge().nowNs() / machine::NS_PER_SECOND, 3u);
    pc.idleUntil(machine::seconds(100));  // returns at once
    EXPECT_LT(pc.edge().nowNs(), machine::seconds(4));
}

}  // namespace

namespace {

// Real time: the host hook is called while the machine waits, and posted work from another
// thread wakes it.
TEST(RealTime, HostHookAndPostFromAnotherThread) {
    machine::Config c;
    c.realTime = true;
    machine::Machine pc(c);
    int hooks = 0;
    pc.edge().setHostHook([&] { ++hooks; }, 5);
    std::atomic<bool> ran{false};
    std::thread other([&] { pc.edge().post([&] { ran = true; }); });
    pc.idleUntil(machine::seconds(0.05));
    other.join();
    pc.idleUntil(machine::seconds(0.06));
    EXPECT_TRUE(ran);
    EXPECT_GT(hooks, 0);
    EXPECT_GE(pc.edge().nowNs(), machine::seconds(0.06));
}

// A line that leads outside the machine, as a device or a socket does: the machine then wakes
// for every tick instead of sleeping over a few.
class OutsideLine final : public machine::Line {
public:
    void attach(machine::Edge&) override {}
    void transmit(uint8_t) override {}
};

// A program that waits gets every tick and a key within one tick of its arrival, also when the
// machine sleeps between ticks (or over a few) in real time; and a virtual minute holds exactly
// its ticks.
TEST(RealTime, AWaitingProgramGetsEveryTickAndAKeyWithinOneTick) {
    enum class Run { RealTime, RealTimeWithAnOutsideLine, Headless };
    for (const Run run : {Run::RealTime, Run::RealTimeWithAnOutsideLine, Run::Headless}) {
        const bool realTime = run != Run::Headless;
        SCOPED_TRACE(run == Run::RealTime ? "real time" : realTime ? "real time, a line leading outside" : "headless");
        TempDrive d;
        machine::Config c = configWith(d);
        c.realTime = realTime;
        machine::Machine pc(c);
        if (run == Run::RealTimeWithAnOutsideLine) pc.serial().attachLine(std::make_shared<OutsideLine>());
        machine::Edge& edge = pc.edge();
        machine::Typist typist(edge);
        const uint32_t lastTick = realTime ? 20 : uint32_t(machine::ticksIn(machine::seconds(60)));
        uint32_t ticks = 0, postedAt = 0, seenAt = 0;
        uint64_t startNs = 0, endNs = 0;
        pc.addProgram("waits", program([&](platform::Machine& m, const platform::Args& a) {
            FarPtr previous = m.dos().getVector(0x1C);
            m.dos().setVector(0x1C, m.cpu().placeHandler(FarPtr(a.psp, 0x200), [&, previous](Regs& r) {
                m.cpu().callInterruptHandler(previous, r);
                ++ticks;
            }));
            startNs = edge.nowNs();
            auto bios = m.bios();
            while (ticks < lastTick)
                if (bios.peekKey() && seenAt == 0) seenAt = ticks;
            endNs = edge.nowNs();
            m.dos().setVector(0x1C, previous);
            return 0;
        }));
        auto press = [&] {
            postedAt = ticks;
            typist.keyAt(0, "enter");
        };
        std::thread host;
        if (realTime)
            host = std::thread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                edge.post(press);
            });
        else
            edge.at(machine::seconds(30), press);
        EXPECT_EQ(pc.run("waits").exitCode, 0);
        if (host.joinable()) host.join();
        EXPECT_EQ(ticks, lastTick);
        EXPECT_EQ(ticks, machine::ticksIn(endNs) - machine::ticksIn(startNs));  // none lost, none doubled
        EXPECT_GT(seenAt, 0u);
        EXPECT_LE(seenAt - postedAt, 1u);
    }
}

// A host hook asked for from another thread while the machine naps is called at once, from the
// sleep itself: the clock stays where the machine fell asleep (the program did not run), no tick
// came in between, and the ticks go on as before.
TEST(RealTime, AHostHookAskedForInANapIsCalledWithoutWakingTheProgram) {
    TempDrive d;
    machine::Config c = configWith(d);
    c.realTime = true;
    machine::Machine pc(c);
    machine::Edge& edge = pc.edge();
    struct HookCall {
        uint64_t ns;
        uint32_t ticks;
    };
    std::mutex mutex;
    std::condition_variable called;
    std::vector<HookCall> calls;
    std::atomic<uint32_t> ticks{0};
    std::atomic<bool> done{false};
    edge.setHostHook([&] {
        std::lock_guard lock(mutex);
        calls.push_back({edge.nowNs(), ticks.load()});
        called.notify_all();
    }, 1000);
    pc.addProgram("waits", program([&](platform::Machine& m, const platform::Args& a) {
        FarPtr previous = m.dos().getVector(0x1C);
        m.dos().setVector(0x1C, m.cpu().placeHandler(FarPtr(a.psp, 0x200), [&, previous](Regs& r) {
            m.cpu().callInterruptHandler(previous, r);
            ++ticks;
        }));
        auto bios = m.bios();
        while (!done) bios.peekKey();
        m.dos().setVector(0x1C, previous);
        return 0;
    }));
    HookCall beforeSleep{}, asked{};
    std::size_t callsAfter = 0;
    std::thread host([&] {
        std::unique_lock lock(mutex);
        // The hook the machine calls before it falls asleep, a few ticks in.
        called.wait(lock, [&] { return !calls.empty() && calls.back().ticks >= 3; });
        beforeSleep = calls.back();
        const std::size_t before = calls.size();
        lock.unlock();
        edge.callHostHookSoon();
        lock.lock();
        called.wait(lock, [&] { return calls.size() > before; });
        asked = calls[before];
        called.wait(lock, [&] { return ticks >= asked.ticks + machine::NAP_TICKS; });
        callsAfter = calls.size();
        done = true;
    });
    EXPECT_EQ(pc.run("waits").exitCode, 0);
    host.join();
    EXPECT_EQ(asked.ns, beforeSleep.ns);
    EXPECT_EQ(asked.ticks, beforeSleep.ticks);
    EXPECT_GT(callsAfter, std::size_t(2));  // the machine went on sleeping and calling it before
}

// A host hook asked for while the program is busy (it never waits, so the machine never sleeps)
// is called while it runs, not at the end of the hook's interval (here a minute).
TEST(RealTime, AHostHookAskedForWhileTheProgramIsBusyIsCalledAsItRuns) {
    TempDrive d;
    machine::Config c = configWith(d);
    c.realTime = true;
    machine::Machine pc(c);
    machine::Edge& edge = pc.edge();
    std::atomic<bool> busy{false}, called{false};
    edge.setHostHook([&] { called = busy.load(); }, 60'000);
    pc.addProgram("busy", program([&](platform::Machine& m, const platform::Args&) {
        const uint64_t giveUp = edge.nowNs() + machine::seconds(10);
        busy = true;
        while (!called && edge.nowNs() < giveUp) (void)m.ports().in(platform::VIDEO_STATUS);
        return called ? 0 : 1;
    }));
    std::thread host([&] {
        while (!busy) std::this_thread::yield();
        edge.callHostHookSoon();
    });
    EXPECT_EQ(pc.run("busy").exitCode, 0);
    host.join();
}

// When a machine that waits wakes: at its next event, unless that is the timer's tick, naps are
// allowed and nothing else is due before the last tick of the nap.
TEST(TickNap, SleepsOverTicksOnlyWhileNothingElseIsDueAndNapsAreAllowed) {
    const uint64_t tick = machine::tickTime(100), lastOfNap = machine::tickTime(100 + machine::NAP_TICKS - 1);
    struct Case {
        const char* what;
        bool allowed;
        uint64_t next;
        std::optional<uint64_t> after;
        uint64_t wake;
    };
    const Case cases[] = {
        {"only ticks", true, tick, std::nullopt, lastOfNap},
        {"something far later", true, tick, lastOfNap + 1, lastOfNap},
        {"something within the nap", true, tick, tick + 7, tick + 7},
        {"something with the tick", true, tick, tick, tick},
        {"something before the tick", true, tick - 5, tick, tick - 5},
        {"naps not allowed", false, tick, std::nullopt, tick},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        machine::TickNap nap;
        nap.allow(k.allowed);
        nap.nextTick(tick, lastOfNap);
        EXPECT_EQ(nap.wakeTime(k.next, k.after), k.wake);
    }
}

}  // namespace
