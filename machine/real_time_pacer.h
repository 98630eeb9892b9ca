// Interactive use: the virtual clock held to the wall clock, never more than a millisecond
// ahead, and the host hook through which a front end redraws. A machine that waits sleeps until
// its next event (the next timer tick, mostly, or the last of a few, tick_nap.h) or until host
// work arrives: the hook is called before each such sleep, so what the machine did is drawn
// before it sleeps, and every interval while it runs. A front end whose own picture changed (a
// hint, a notice) asks for the hook at once; that wakes a sleeping machine only to call it. After
// a nap the virtual clock is behind the wall clock by the ticks slept over; it catches up without
// sleeping.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "machine/host_work.h"

namespace machine {

class RealTimePacer {
public:
    explicit RealTimePacer(bool realTime);
    bool realTime() const { return realTime_; }

    // Wall-clock time since boot, in ns, on the scale of the virtual clock.
    uint64_t wallNow() const;
    // Whether pace() has anything to look at: not while the virtual clock is short of where the
    // wall clock was last seen plus the slack, since the wall clock has only moved on since. So
    // a safe point reads the host's clock only about once a virtual millisecond.
    bool mayBeAhead(uint64_t virtualNow) const { return virtualNow >= lookAgainNs_; }
    // Sleeps while the virtual clock is more than the slack ahead of the wall clock.
    void pace(uint64_t virtualNow);
    // Sleeps until the wall clock reaches virtual time `target`, posted work arrives or
    // `alsoWhen` holds.
    template <class Condition>
    void sleepUntil(uint64_t target, HostWork& work, Condition alsoWhen) const {
        work.sleepUntil(wallStart_ + std::chrono::nanoseconds(target), alsoWhen);
    }

    void setHook(std::function<void()> hook, int intervalMs);
    // Any thread: the hook is due now, not at the end of its interval.
    void askForHook() { hookAsked_.store(true); }
    bool hookAsked() const { return hookAsked_.load(); }
    // As of the last pace(), or asked for.
    bool hookDue() const { return hookAsked() || lastLook_ - lastHook_ >= hookInterval_; }
    // Calls the hook (not from inside itself) and starts its interval again; a call asked for
    // while it runs is kept for the next.
    void callHook();

private:
    bool realTime_;
    std::chrono::steady_clock::time_point wallStart_;
    std::function<void()> hook_;
    std::chrono::milliseconds hookInterval_{10};
    std::chrono::steady_clock::time_point lastHook_;
    std::chrono::steady_clock::time_point lastLook_;  // the wall clock at the last pace()
    uint64_t lookAgainNs_ = 0;
    bool inHook_ = false;
    std::atomic<bool> hookAsked_{false};
};

}  // namespace machine
