#include "machine/core.h"

#include "machine/restore.h"

namespace machine {

using platform::FarPtr;
using platform::Regs;

// --- Calls, each a safe point ---

void Core::cli() {
    safePoint();
    cpu_.interruptFlag() = false;
}

void Core::sti() {
    cpu_.interruptFlag() = true;
    safePoint();
}

void Core::intr(uint8_t n, Regs& regs) {
    safePoint();
    cpu_.interrupt(n, regs);
}

void Core::callInterruptHandler(FarPtr target, Regs& regs) {
    safePoint();
    cpu_.callInterruptHandler(target, regs);
}

FarPtr Core::placeHandler(FarPtr at, platform::Handler handler) {
    safePoint();
    return cpu_.placeHandler(at, std::move(handler));
}

uint8_t Core::in(uint16_t port) {
    safePoint();
    return bus_.in(port);
}

void Core::out(uint16_t port, uint8_t value) {
    safePoint();
    bus_.out(clock_.now(), port, value);
}

// --- Safe points ---

void Core::paceAndHook() {
    pacer_.pace(clock_.now());
    if (pacer_.hookDue()) callHook();
}

void Core::runDueWork() {
    Restore<bool> guard(inWork_, true);
    clock_.runDue();
    if (hostWork_.pending()) hostWork_.drain();
}

void Core::callHook() {
    Restore<bool> guard(inWork_, true);  // the hook may post and schedule, not re-enter
    pacer_.callHook();
}

// --- Waiting ---

void Core::advanceTowards(uint64_t target, uint64_t wakeAt) {
    if (!pacer_.realTime()) {
        if (!hostWork_.pending()) clock_.advanceTo(target);
        return;
    }
    // Behind the wall clock (after a nap), the machine catches up without drawing or sleeping.
    uint64_t wall = pacer_.wallNow();
    if (wall < target && target > clock_.now() && !hostWork_.pending() && !stop_.requested()) {
        callHook();
        sleepUntil(wakeAt);
        wall = pacer_.wallNow();
    }
    clock_.advanceTo(wall < target ? wall : target);
}

// A hook asked for (a front end's own hint or notice) wakes the machine only to call it: the
// program does not run and the clock stays where it is, so a nap is not cut short.
void Core::sleepUntil(uint64_t wakeAt) {
    while (true) {
        pacer_.sleepUntil(wakeAt, hostWork_, [this] { return stop_.requested() || pacer_.hookAsked(); });
        if (!pacer_.hookAsked() || hostWork_.pending() || stop_.requested()) return;
        callHook();
    }
}

void Core::waitForEvent() {
    // Scheduled or posted work that waits for a key would wait for itself.
    if (inWork_) machineFault("a scheduled or posted function waits for input");
    std::optional<uint64_t> next = clock_.nextEventTime();
    constexpr uint64_t NOTHING_SCHEDULED_NS = 1'000'000'000;  // in real time, look again after this
    if (!pacer_.realTime()) {
        if (next) advanceTowards(*next, *next);
    } else if (next) {
        advanceTowards(*next, nap_.wakeTime(*next, clock_.eventTimeAfterNext()));
    } else {
        const uint64_t lookAgain = clock_.now() + NOTHING_SCHEDULED_NS;
        advanceTowards(lookAgain, lookAgain);
    }
    service();
}

void Core::halt() {
    safePoint();
    if (!cpu_.interruptsEnabled() || cpu_.interruptDepth() > 0) return;
    const uint64_t before = cpu_.interruptsDelivered();
    while (cpu_.interruptsDelivered() == before && !stop_.requested()) waitForEvent();
}

void Core::idleUntil(uint64_t ns) {
    Restore<bool> flag(cpu_.interruptFlag(), true);  // the DOS prompt waits for keys with interrupts enabled
    service();
    while (clock_.now() < ns && !stop_.requested()) {
        std::optional<uint64_t> next = clock_.nextEventTime();
        const uint64_t target = next && *next < ns ? *next : ns;
        advanceTowards(target, target);
        service();
    }
}

}  // namespace machine
