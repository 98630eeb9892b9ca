/*
 * Runs interrupt handlers, which are C++ functions registered under linear addresses. Software
 * INTs, far calls and hardware interrupts all end in invoke(), which looks the handler up and
 * counts the nesting depth. A handler may replace or drop handlers while it runs, itself included,
 * so removed functions are parked in retired_ until a call starts with none running.
 */
#include "machine/processor.h"

#include <cstdio>

#include "machine/restore.h"
#include "platform/port_map.h"

namespace machine {

using platform::FarPtr;
using platform::Regs;

void machineFault(const std::string& what) { throw platform::MachineFault("machine fault: " + what); }

std::string farText(FarPtr p) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", p.segment, p.offset);
    return text;
}

void Processor::interrupt(uint8_t n, Regs& regs) {
    FarPtr target = memory_.readFar(platform::vectorSlot(n));
    // The handler sees the caller's IF in the flags, as if pushed, before the live flag is
    // cleared.
    regs.flags = if_ ? uint16_t(regs.flags | platform::FLAG_IF) : uint16_t(regs.flags & ~platform::FLAG_IF);
    Restore<bool> flag(if_, false);  // INT clears IF; IRET restores the pushed flags
    invoke(target, regs, n);
}

void Processor::callInterruptHandler(FarPtr target, Regs& regs) {
    Restore<bool> flag(if_, if_);  // PUSHF + CALL FAR: IF unchanged, the IRET pops it back
    // The -1 means no vector was used, so a fault message leaves the number out.
    invoke(target, regs, -1);
}

Processor::Entry* Processor::findAndKeep(uint32_t linear) {
    // Shift binds tighter than xor: address 500h gives 500h ^ 14h = 514h, slot 14h of 64.
    // Addresses sharing a slot simply displace each other.
    Recent& slot = recent_[(linear ^ linear >> 6) % recent_.size()];
    auto it = handlers_.find(linear);
    if (it == handlers_.end()) return nullptr;
    slot = Recent{linear, &it->second};
    return slot.entry;
}

[[noreturn]] __attribute__((noinline)) static void callToNoHandler(FarPtr target, int vector) {
    std::string what = "call to " + farText(target) + ", which no loaded program owns";
    if (vector >= 0) {
        char v[32];
        std::snprintf(v, sizeof v, " (vector %02Xh)", unsigned(vector));
        what += v;
    }
    machineFault(what);
}

void Processor::invoke(FarPtr target, Regs& regs, int vector) {
    Entry* const entry = find(target.linear());
    if (!entry) callToNoHandler(target, vector);
    // Must come before the depth is raised: only at depth 0 can no retired function still be
    // executing.
    if (handlerDepth_ == 0 && !retired_.empty()) retired_.clear();
    // Refers to the function, not the entry, because the map entry may be erased or overwritten
    // during the call.
    platform::Handler& fn = *entry->fn;  // kept alive by retire() should the entry go meanwhile
    Restore<int> depth(handlerDepth_, handlerDepth_ + 1);
    fn(regs);
}

void Processor::retire(Entry& entry) {
    if (handlerDepth_ > 0 && entry.fn) retired_.push_back(std::move(entry.fn));
}

void Processor::deliverPending(Pic& pic) {
    while (if_) {
        int irq = pic.pending();
        if (irq < 0) return;
        // Clears the request first, or the loop would deliver it again. With IRQ 0 and 1 both
        // requested, IRQ 1 follows only once the handler for 0 has sent its end of interrupt;
        // otherwise pending() gives -1 and the loop ends.
        pic.acknowledge(irq);
        ++delivered_;
        Regs regs;
        Restore<int> depth(hwDepth_, hwDepth_ + 1);
        interrupt(uint8_t(platform::IRQ_VECTOR_BASE + irq), regs);
    }
}

void Processor::registerHandler(FarPtr at, int owner, platform::Handler handler) {
    // Cached pointers must go before the map changes, since an erased entry would leave one
    // dangling.
    recent_.fill(Recent{});
    Entry& entry = handlers_[at.linear()];
    retire(entry);
    entry = Entry{owner, std::make_unique<platform::Handler>(std::move(handler))};
}

FarPtr Processor::placeHandler(FarPtr at, platform::Handler handler) {
    // With no check installed, every placement is refused.
    std::optional<int> owner = placementCheck_ ? placementCheck_(at.linear()) : std::nullopt;
    if (!owner) machineFault("handler placed at " + farText(at) + ", outside the calling program's memory");
    registerHandler(at, *owner, std::move(handler));
    return at;
}

void Processor::dropHandlers(int owner, uint32_t fromLinear, uint32_t toLinear) {
    recent_.fill(Recent{});
    for (auto it = handlers_.begin(); it != handlers_.end();) {
        // The upper bound is exclusive, and another owner's handlers inside the range stay.
        if (it->second.owner == owner && it->first >= fromLinear && it->first < toLinear) {
            retire(it->second);
            it = handlers_.erase(it);
        } else
            ++it;
    }
}

}  // namespace machine
