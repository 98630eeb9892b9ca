// Tells a program that waits from one that works: a program that polls the keyboard
// IDLE_POLLS times in a row with nothing observable in between (port I/O, a video or DOS call)
// is taken to be waiting, and the clock may move straight on to the next event.
#pragma once
#include <cstdint>

namespace machine {

inline constexpr int IDLE_POLLS = 3;

class IdleDetector {
public:
    // The program did something observable.
    void noteActivity() { ++activity_; }
    // An empty keyboard poll; true when the program has polled long enough to be waiting
    // (and the count starts again).
    bool poll() {
        polls_ = activity_ == activityAtPoll_ ? polls_ + 1 : 1;
        activityAtPoll_ = activity_;
        if (polls_ < IDLE_POLLS) return false;
        polls_ = 0;
        return true;
    }

private:
    uint64_t activity_ = 0;
    uint64_t activityAtPoll_ = ~0ull;
    int polls_ = 0;
};

}  // namespace machine
