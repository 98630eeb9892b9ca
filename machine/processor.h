// The CPU's part of the machine: the interrupt flag, the handlers registered at far addresses
// and every call through them (INT n, a far call to a saved handler), and the delivery of the
// hardware interrupts the 8259 has pending.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "machine/pic.h"
#include "platform/cpu.h"
#include "platform/memory.h"

namespace machine {

inline constexpr int ROM_OWNER = 0;  // owner of the ROM BIOS and DOS kernel handlers

[[noreturn]] void machineFault(const std::string& what);  // throws platform::MachineFault
std::string farText(platform::FarPtr p);                   // "1234:0110"

class Processor {
public:
    explicit Processor(platform::Memory& memory) : memory_(memory) {}

    bool interruptsEnabled() const { return if_; }
    // The flag itself, for a caller that sets it for a scope (see Restore).
    bool& interruptFlag() { return if_; }

    // INT n: through the vector table, IF cleared for the handler and restored by its IRET.
    void interrupt(uint8_t n, platform::Regs& regs);
    // PUSHF + CALL FAR: the handler at `target` as an interrupt, IF unchanged.
    void callInterruptHandler(platform::FarPtr target, platform::Regs& regs);
    // Every hardware interrupt the 8259 lets through while IF is set, highest priority first.
    void deliverInterrupts(Pic& pic) {
        if (if_ && pic.pending() >= 0) deliverPending(pic);  // at every safe point: mostly nothing
    }
    int interruptDepth() const { return hwDepth_; }  // hardware interrupt handlers running
    // No handler runs: what calls the platform now is the program itself (or the DOS kernel
    // on its behalf), not an interrupt handler or a service it called.
    bool atProgramLevel() const { return handlerDepth_ == 0; }
    uint64_t interruptsDelivered() const { return delivered_; }

    // A handler owned by `owner` (ROM_OWNER or a program) at a fixed address, no checks.
    void registerHandler(platform::FarPtr at, int owner, platform::Handler handler);
    // A program's handler: placed only where the placement check names an owner.
    platform::FarPtr placeHandler(platform::FarPtr at, platform::Handler handler);
    void dropHandlers(int owner, uint32_t fromLinear, uint32_t toLinear);
    // Who may place a handler at a linear address: the owner id, or nothing when refused.
    void setPlacementCheck(std::function<std::optional<int>(uint32_t linear)> check) { placementCheck_ = std::move(check); }

private:
    struct Entry {
        int owner;
        std::unique_ptr<platform::Handler> fn;
    };
    void invoke(platform::FarPtr target, platform::Regs& regs, int vector);
    void deliverPending(Pic& pic);
    // A handler that goes while handlers run (a program ending inside one, a handler placed over
    // itself) is kept until none runs: the one running may be it.
    void retire(Entry& entry);
    Entry* find(uint32_t linear) {
        const Recent& slot = recent_[(linear ^ linear >> 6) % recent_.size()];
        return slot.linear == linear ? slot.entry : findAndKeep(linear);
    }
    Entry* findAndKeep(uint32_t linear);  // from the map, kept among the recent ones

    platform::Memory& memory_;
    bool if_ = true;
    int hwDepth_ = 0;
    int handlerDepth_ = 0;  // handlers running, hardware interrupts and called services alike
    uint64_t delivered_ = 0;  // hardware interrupts delivered since boot (what halt() waits for)
    std::unordered_map<uint32_t, Entry> handlers_;  // by linear address
    std::vector<std::unique_ptr<platform::Handler>> retired_;
    // The handlers called lately, by a few bits of their address: the same dozen handlers are
    // called again and again (the timer's, the keyboard's and those chained to them). Emptied
    // whenever a handler is placed or goes; the map's entries stay where they are meanwhile.
    struct Recent {
        uint32_t linear = ~0u;
        Entry* entry = nullptr;
    };
    std::array<Recent, 64> recent_{};
    std::function<std::optional<int>(uint32_t)> placementCheck_;
};

}  // namespace machine
