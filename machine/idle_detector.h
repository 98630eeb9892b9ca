// Tells a program that waits from one that works. A program that waits does nothing between its
// keyboard polls but look at memory: the poll is the only platform call it makes. A program that
// works makes others: port I/O, DOS and BIOS calls, and the cli and sti around what it takes out
// of a queue an interrupt handler fills (the station's ring, say). Memory stores are not seen,
// so a loop is counted as waiting only when IDLE_POLLS empty polls follow each other with no
// other call of the program in between; then the clock may move straight on to the next event.
// What handlers do (the hardware interrupts, and the services the poll itself goes through) is
// not the program's doing and does not count.
#pragma once
#include <cstdint>

namespace machine {

inline constexpr int IDLE_POLLS = 3;

class IdleDetector {
public:
    // The program itself, not a handler, made a platform call.
    void programCall() { ++calls_; }
    // An empty keyboard poll, inside the program call that asked for it; true when the program
    // has polled long enough to be waiting (and the count starts again).
    bool poll() {
        const bool onlyThisCall = calls_ == callsAtPoll_ + 1;
        polls_ = onlyThisCall ? polls_ + 1 : 1;
        callsAtPoll_ = calls_;
        if (polls_ < IDLE_POLLS) return false;
        polls_ = 0;
        return true;
    }

private:
    uint64_t calls_ = 0;
    uint64_t callsAtPoll_ = ~0ull;
    int polls_ = 0;
};

}  // namespace machine
