// The machine's CPU as the devices and the ROM see it: memory, the virtual clock with its
// scheduled events and posted host work, the interrupt flag, the 8259, handlers registered at
// far addresses, the port bus, and the safe points at which all of it moves on.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "machine/machine.h"
#include "machine/pic.h"
#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace machine {

// Virtual time every platform call costs.
inline constexpr uint64_t PLATFORM_CALL_NS = 1000;
// Consecutive empty keyboard polls, with nothing else in between, after which the program is
// taken to be waiting: the clock then moves straight on to the next event.
inline constexpr int IDLE_POLLS = 3;

inline constexpr int ROM_OWNER = 0;  // owner of the ROM BIOS and DOS kernel handlers

// Thrown by DOS to end the foreground program; run() catches it. Not a std::exception, so a
// program's own catch (const std::exception&) lets it through.
struct ProgramEnd {
    int code = 0;
    bool resident = false;
    uint32_t keepParagraphs = 0;
};
// Thrown at a safe point of the foreground program after requestStop().
struct StopUnwind {};

class MachineMemory final : public platform::Memory {
public:
    MachineMemory() : bytes_(platform::MEMORY_SIZE, 0) {}
    uint8_t* base() override { return bytes_.data(); }
    const uint8_t* base() const override { return bytes_.data(); }

private:
    std::vector<uint8_t> bytes_;
};

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

class Core final : public platform::Cpu, public platform::Ports {
public:
    Core(platform::Memory& memory, bool realTime);
    ~Core() override;

    // platform::Cpu
    void cli() override;
    void sti() override;
    bool interruptsEnabled() const override { return if_; }
    void halt() override;
    void setInterruptFlag(bool on) { if_ = on; }  // the loader's start of a program; not a safe point
    void intr(uint8_t n, platform::Regs& regs) override;
    void callInterruptHandler(platform::FarPtr target, platform::Regs& regs) override;
    platform::FarPtr placeHandler(platform::FarPtr at, platform::Handler handler) override;

    // platform::Ports
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

    // --- Wiring ---
    void attachPorts(uint16_t first, uint16_t last, PortDevice* device);
    void detachPorts(uint16_t first, uint16_t last);
    // A handler owned by `owner` (ROM_OWNER or a program) at a fixed address, no checks.
    void registerHandler(platform::FarPtr at, int owner, platform::Handler handler);
    void dropHandlers(int owner, uint32_t fromLinear = 0, uint32_t toLinear = platform::MEMORY_SIZE);
    // Who may place a handler at a linear address: the owner id, or nothing when refused.
    void setPlacementCheck(std::function<std::optional<int>(uint32_t linear)> check) { placementCheck_ = std::move(check); }
    // Whether a foreground program is running (stops unwind only a foreground program).
    void setForegroundCheck(std::function<bool()> check) { foreground_ = std::move(check); }
    platform::Memory& memory() { return memory_; }
    Pic& pic() { return pic_; }

    // --- Virtual time ---
    uint64_t now() const { return now_; }
    void at(uint64_t ns, std::function<void()> fn);
    void post(std::function<void()> fn);
    void setHostHook(std::function<void()> hook, int intervalMs);

    // A platform call: time moves on, due events and posted work run, interrupts are delivered.
    void safePoint();
    // Events, posts and interrupt delivery without the cost (used after a jump of the clock).
    void service();
    // The program waits for something to happen: headless, the clock jumps to the next event;
    // in real time the machine sleeps until then or until host work is posted.
    void waitForEvent();
    // Lets time pass to `ns` with interrupts enabled and nothing running in the foreground.
    void idleUntil(uint64_t ns);

    // A program did something observable (port I/O, a DOS or video call): not idle.
    void noteActivity() {
        if (hwDepth_ == 0) ++activity_;
    }
    // An empty keyboard poll; true when the program has polled long enough to be waiting.
    bool idlePoll();

    void requestStop();
    bool stopRequested() const { return stop_; }

    const std::vector<PortWrite>& portWrites() const { return portWrites_; }
    int interruptDepth() const { return hwDepth_; }

    [[noreturn]] void fault(const std::string& what) const;

private:
    struct Entry {
        int owner;
        std::shared_ptr<platform::Handler> fn;
    };
    void invoke(platform::FarPtr target, platform::Regs& regs, int vector);
    void interrupt(uint8_t n, platform::Regs& regs);
    void deliverInterrupts();
    void runDueEvents();
    void drainPosts();
    void pace();
    void callHook();
    void checkStop();
    uint64_t wallVirtualNow() const;
    std::optional<uint64_t> nextEventTime() const;
    void sleepUntilVirtual(uint64_t target);

    platform::Memory& memory_;
    bool realTime_;
    Pic pic_;
    bool if_ = true;
    int hwDepth_ = 0;
    uint64_t delivered_ = 0;  // hardware interrupts delivered since boot (what halt() waits for)
    bool inEvent_ = false;
    bool inHook_ = false;

    uint64_t now_ = 0;
    uint64_t eventSeq_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events_;

    std::mutex postMutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posts_;
    std::atomic<bool> hasPosts_{false};
    std::atomic<bool> stop_{false};

    std::function<void()> hook_;
    std::chrono::milliseconds hookInterval_{10};
    std::chrono::steady_clock::time_point lastHook_{};
    std::chrono::steady_clock::time_point wallStart_;

    std::unordered_map<uint32_t, Entry> handlers_;
    std::function<std::optional<int>(uint32_t)> placementCheck_;
    std::function<bool()> foreground_;

    std::vector<PortDevice*> ports_;  // by port number, 64 Ki entries
    std::vector<PortWrite> portWrites_;

    uint64_t activity_ = 0;
    uint64_t activityAtPoll_ = ~0ull;
    int polls_ = 0;
};

std::string farText(platform::FarPtr p);  // "1234:0110"

}  // namespace machine
