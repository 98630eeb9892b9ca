// The LineBlock: the record the resident receiver shares with the station programs through
// interrupt vector 60h. Its layout binds separately built programs, so every offset is fixed.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace linerecv {

inline constexpr uint8_t LINE_BLOCK_VECTOR = 0x60;
inline constexpr uint16_t RING_SIZE = 0x8000;
inline constexpr uint16_t RING_MASK = 0x7FFF;

struct [[gnu::packed]] LineBlock {
    uint16_t portBase;                     // serial adapter base port, from the BIOS data word 0040:0000h
    std::array<uint8_t, RING_SIZE> ring;   // received characters, decoded (cp866)
    uint16_t readIndex;                    // oldest character not yet taken
    uint16_t writeIndex;                   // where the next character goes
    uint8_t lastReceived;                  // last code read from the USART
    uint8_t lastSent;                      // last code a transmitter put out
    uint8_t sendReady;                     // 1: a transmitter may send at the next tick
    uint8_t echoPending;                   // 1: the echo of lastSent is awaited
    uint8_t holdTicks;                     // ticks to pass before sendReady is set again
};

static_assert(sizeof(LineBlock) == 0x800B);
static_assert(offsetof(LineBlock, portBase) == 0x0000);
static_assert(offsetof(LineBlock, ring) == 0x0002);
static_assert(offsetof(LineBlock, readIndex) == 0x8002);
static_assert(offsetof(LineBlock, writeIndex) == 0x8004);
static_assert(offsetof(LineBlock, lastReceived) == 0x8006);
static_assert(offsetof(LineBlock, lastSent) == 0x8007);
static_assert(offsetof(LineBlock, sendReady) == 0x8008);
static_assert(offsetof(LineBlock, echoPending) == 0x8009);
static_assert(offsetof(LineBlock, holdTicks) == 0x800A);

}  // namespace linerecv
