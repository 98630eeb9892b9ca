#include "machine/real_time_pacer.h"

#include <thread>

#include "machine/restore.h"

namespace machine {

RealTimePacer::RealTimePacer(bool realTime)
    : realTime_(realTime), wallStart_(std::chrono::steady_clock::now()), lastHook_(wallStart_) {}

uint64_t RealTimePacer::wallNow() const {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - wallStart_).count());
}

void RealTimePacer::pace(uint64_t virtualNow) {
    constexpr uint64_t SLACK_NS = 1'000'000;
    lastLook_ = std::chrono::steady_clock::now();
    uint64_t wall = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(lastLook_ - wallStart_).count());
    if (virtualNow > wall + SLACK_NS) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(virtualNow - wall));
        wall = virtualNow;
    }
    // After a sleep the target stands in for a fresh reading: virtual 5 ms against wall 3 ms
    // sleeps 2 ms and looks again at 6 ms.
    lookAgainNs_ = wall + SLACK_NS;
}

void RealTimePacer::setHook(std::function<void()> hook, int intervalMs) {
    hook_ = std::move(hook);
    hookInterval_ = std::chrono::milliseconds(intervalMs > 0 ? intervalMs : 1);
}

void RealTimePacer::callHook() {
    lastHook_ = std::chrono::steady_clock::now();
    hookAsked_.store(false);
    if (!hook_ || inHook_) return;
    Restore<bool> guard(inHook_, true);
    hook_();
}

}  // namespace machine
