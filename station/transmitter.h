// The station's sender: a 128-entry queue of 5-bit codes filled by the main program and
// emptied by a handler on the timer tick (vector 1Ch), one code per tick at most, paced by the
// echo handshake of the LineBlock. The tick vector is given back when the transmitter goes,
// so every way out of the program puts the previous tick handler back.
#pragma once
#include <array>
#include <cstdint>

#include "platform/program.h"
#include "platform/vector_hook.h"
#include "platform/vectors.h"

namespace station {

inline constexpr uint8_t TICK_TIMEOUT = 20;  // ticks to wait for an echo before sending on
inline constexpr uint8_t TX_MASK = 0x7F;

class Transmitter {
public:
    explicit Transmitter(platform::Machine& pc) : pc_(pc), tickHook_(pc, platform::VECTOR_TIMER_TICK) {}

    // Places the tick handler at `entry` (inside the program's own block) and hooks it.
    void hookTick(platform::FarPtr entry);
    void unhookTick() { tickHook_.restore(); }

    // The queue holds at most 127 unsent codes.
    bool full() const { return uint8_t((txWrite_ + 1) & TX_MASK) == txRead_; }
    bool empty() const { return txRead_ == txWrite_; }
    // Stores the code, then advances the write index; the caller makes room first.
    void push(uint8_t code);

    void onTimerTick(platform::Regs& regs);

private:
    platform::Machine& pc_;
    std::array<uint8_t, 128> txQueue_{};
    uint8_t txRead_ = 0, txWrite_ = 0;
    platform::VectorHook tickHook_;  // last: given back before the queue goes
};

}  // namespace station
