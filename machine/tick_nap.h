// How long a machine in real time that waits may sleep. Woken for every timer tick, a program
// that only waits for keys costs the host a thread wake-up 18.2 times a second, and on a virtual
// host each wake-up costs about 50 µs whatever the machine does in it. So while
// the next thing due is a timer tick and nothing else is due before the NAP_TICKS-th tick from
// it, the machine sleeps until that one and then delivers the ticks it slept over, one after the
// other, each at its own virtual time with the program running between them: the virtual clock
// and the ticks the programs count stay exact. Posted host work (a key, a received code) still
// wakes it at once, so a key still reaches the program within a tick; only what the program does
// on a tick alone (the time on its screen) shows up to NAP_TICKS - 1 ticks late. What a front end
// changes on its own (the Ctrl+A hint, a notice) asks for the host hook, which the sleeping
// machine calls at once and then sleeps on: that does not end the nap.
// Not while a line that leads outside the machine is attached (a device, a socket): a tick
// handler may start a code there that a device takes the moment the program writes it, and that
// code must not wait for the end of a nap.
#pragma once
#include <algorithm>
#include <cstdint>
#include <optional>

namespace machine {

inline constexpr uint64_t NAP_TICKS = 3;

class TickNap {
public:
    void allow(bool allowed) { allowed_ = allowed; }
    // The system timer: its next tick, and the tick NAP_TICKS - 1 after it.
    void nextTick(uint64_t tickNs, uint64_t lastOfNapNs) {
        tickNs_ = tickNs;
        lastOfNapNs_ = lastOfNapNs;
    }
    // When a machine that waits wakes, given its next event `next` and the one after (if any):
    // at `next` itself unless that is the timer's tick and naps are allowed.
    uint64_t wakeTime(uint64_t next, std::optional<uint64_t> after) const {
        if (!allowed_ || next != tickNs_) return next;
        return after ? std::min(*after, lastOfNapNs_) : lastOfNapNs_;
    }

private:
    bool allowed_ = true;
    uint64_t tickNs_ = ~0ull;
    uint64_t lastOfNapNs_ = 0;
};

}  // namespace machine
