// The machine's CPU as the devices and the ROM see it, put together from its parts: the
// processor (interrupt flag, handlers, interrupt delivery), the port bus, the virtual clock
// with its scheduled events, the work host threads post, real-time pacing, idle detection and
// the stop. Core itself holds what ties them: the safe points at which all of it moves on, and
// the waits of a program that has nothing to do.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/host_work.h"
#include "machine/idle_detector.h"
#include "machine/machine.h"
#include "machine/pic.h"
#include "machine/port_bus.h"
#include "machine/processor.h"
#include "machine/real_time_pacer.h"
#include "machine/scheduler.h"
#include "machine/stop_signal.h"
#include "machine/tick_nap.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace machine {

// Virtual time every platform call costs.
inline constexpr uint64_t PLATFORM_CALL_NS = 1000;

// Thrown by DOS to end the foreground program; run() catches it. Not a std::exception, so a
// program's own catch (const std::exception&) lets it through.
struct ProgramEnd {
    int code = 0;
    bool resident = false;
    uint32_t keepParagraphs = 0;
};

class MachineMemory final : public platform::Memory {
public:
    MachineMemory() : MachineMemory(std::make_unique<uint8_t[]>(platform::MEMORY_SIZE)) {}

private:
    explicit MachineMemory(std::unique_ptr<uint8_t[]> bytes) : Memory(bytes.get()), bytes_(std::move(bytes)) {}
    std::unique_ptr<uint8_t[]> bytes_;  // zeroed
};

class Core final : public platform::Cpu, public platform::Ports {
public:
    Core(platform::Memory& memory, bool realTime, bool keepPortWrites)
        : memory_(memory), cpu_(memory), bus_(keepPortWrites), pacer_(realTime) {}

    // platform::Cpu: each call is a safe point.
    void cli() override;
    void sti() override;
    bool interruptsEnabled() const override { return cpu_.interruptsEnabled(); }
    void halt() override;
    void setInterruptFlag(bool on) { cpu_.interruptFlag() = on; }  // the loader's start of a program; not a safe point
    void intr(uint8_t n, platform::Regs& regs) override;
    void callInterruptHandler(platform::FarPtr target, platform::Regs& regs) override;
    platform::FarPtr placeHandler(platform::FarPtr at, platform::Handler handler) override;

    // platform::Ports: each access is a safe point.
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

    // --- Wiring ---
    void attachPorts(uint16_t first, uint16_t last, PortDevice* device) { bus_.attach(first, last, device); }
    void registerHandler(platform::FarPtr at, int owner, platform::Handler handler) {
        cpu_.registerHandler(at, owner, std::move(handler));
    }
    void dropHandlers(int owner, uint32_t fromLinear = 0, uint32_t toLinear = platform::MEMORY_SIZE) {
        cpu_.dropHandlers(owner, fromLinear, toLinear);
    }
    void setPlacementCheck(std::function<std::optional<int>(uint32_t linear)> check) { cpu_.setPlacementCheck(std::move(check)); }
    void setForegroundCheck(std::function<bool()> check) { stop_.setForegroundCheck(std::move(check)); }
    platform::Memory& memory() { return memory_; }
    Pic& pic() { return pic_; }

    // --- Virtual time ---
    uint64_t now() const { return clock_.now(); }
    void at(uint64_t ns, std::function<void()> fn) { clock_.at(ns, std::move(fn)); }
    [[nodiscard]] Timer schedule(uint64_t ns, std::function<void()> fn) { return clock_.schedule(ns, std::move(fn)); }
    void post(std::function<void()> fn) { hostWork_.post(std::move(fn)); }
    void setHostHook(std::function<void()> hook, int intervalMs) { pacer_.setHook(std::move(hook), intervalMs); }
    // Any thread: the host hook is called at the next safe point, or at once while the machine
    // sleeps, which then sleeps on to the same time without running the program.
    void callHostHookSoon() {
        pacer_.askForHook();
        hostWork_.wake();
    }
    // The system timer's next tick and the last tick a nap that starts with it may sleep over.
    void nextTick(uint64_t tickNs, uint64_t lastOfNapNs) { nap_.nextTick(tickNs, lastOfNapNs); }
    // Whether a machine that waits may sleep over several ticks (tick_nap.h).
    void allowNaps(bool allowed) { nap_.allow(allowed); }

    // A platform call: time moves on, due events and posted work run, interrupts are delivered.
    // A call the program makes itself tells the idle detection that it is not just waiting.
    // Inlined into every platform call even where the compiler would not on its own (-O2): they
    // are the machine's inner loop.
    [[gnu::always_inline]] void safePoint() {
        if (cpu_.atProgramLevel()) idle_.programCall();
        clock_.advanceBy(PLATFORM_CALL_NS);
        service();
    }
    // The program waits for something to happen: headless, the clock jumps to the next event;
    // in real time the machine sleeps until then (or over a few ticks, tick_nap.h) or until
    // host work is posted.
    void waitForEvent();
    // Lets time pass to `ns` with interrupts enabled and nothing running in the foreground.
    void idleUntil(uint64_t ns);

    // An empty keyboard poll; true when the program has polled long enough to be waiting.
    bool idlePoll() { return cpu_.interruptDepth() == 0 && idle_.poll(); }

    void requestStop() {
        stop_.request();
        hostWork_.wake();
    }
    bool stopRequested() const { return stop_.requested(); }

    const std::vector<PortWrite>& portWrites() const { return bus_.writes(); }
    int interruptDepth() const { return cpu_.interruptDepth(); }

private:
    // Events, posts and interrupt delivery without the cost (also after a jump of the clock).
    // The work of every safe point, kept to a few tests while nothing is due.
    [[gnu::always_inline]] void service() {
        if (!inWork_) {
            if (clock_.mayBeDue() || hostWork_.pending()) runDueWork();
            if (pacer_.realTime() && pacer_.mayBeAhead(clock_.now())) paceAndHook();
            cpu_.deliverInterrupts(pic_);
        }
        if (stop_.requested()) stop_.check(cpu_.interruptDepth() > 0 || inWork_);
    }
    void paceAndHook();
    void runDueWork();
    void callHook();
    // The one way the clock moves on for a machine that waits: headless at once to `target`
    // (unless host work waits), in real time as the wall clock goes, no further than `target`,
    // sleeping until the wall clock reaches `wakeAt` (`target` or later), host work or a stop.
    void advanceTowards(uint64_t target, uint64_t wakeAt);
    // In real time: sleeps until the wall clock reaches `wakeAt`, host work or a stop, calling
    // the host hook whenever it is asked for meanwhile.
    void sleepUntil(uint64_t wakeAt);

    platform::Memory& memory_;
    Pic pic_;
    Processor cpu_;
    PortBus bus_;
    Scheduler clock_;
    HostWork hostWork_;
    RealTimePacer pacer_;
    IdleDetector idle_;
    TickNap nap_;
    StopSignal stop_;
    bool inWork_ = false;  // scheduled or posted work, or the host hook, is running
};

}  // namespace machine
