// The station's sender: a 128-entry queue of characters' code entries (register * 32 + code)
// filled by the main program and emptied by a handler on the timer tick (vector 1Ch), one code
// per tick at most, paced by the echo handshake of the LineBlock. The handler puts a shift on
// the line before an entry whenever the line is in another register than the entry needs: it
// follows the register from the shifts it sends and from every shift code the receiver reads
// (the block's lastReceived, which holds each code for at least two ticks at the line's 50 baud),
// so the far end's traffic and the line's own shifts are taken into account. The tick vector is given back when the transmitter goes,
// so every way out of the program puts the previous tick handler back.
#pragma once
#include <array>
#include <cstdint>

#include "linerecv/lineblock.h"
#include "platform/program.h"
#include "telecode/telecode.h"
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
    // Stores the entry, then advances the write index; the caller makes room first.
    void push(uint8_t entry);

    void onTimerTick(platform::Regs& regs);

private:
    void followLine(const linerecv::LineBlock& block);
    void sendNext(linerecv::LineBlock& block);

    platform::Machine& pc_;
    std::array<uint8_t, 128> txQueue_{};
    uint8_t txRead_ = 0, txWrite_ = 0;
    telecode::LineRegister lineRegister_;
    struct Left {
        uint8_t lastReceived, echoPending, holdTicks;
        bool valid;
    } left_{0, 0, 0, false};  // the block's handshake bytes as the last tick left them
    platform::VectorHook tickHook_;  // last: given back before the queue goes
};

}  // namespace station
