// The LineBlock: the record the resident receiver shares with the station programs through
// interrupt vector 60h. Its layout binds separately built programs, so every offset is fixed.
//
// readIndex has two writers: the consumer, after taking a character, and the receive handler,
// which moves it on by one when the ring overflows. A consumer that read readIndex, was
// interrupted by overflows and then stored its old value + 1 would move the index backwards and
// lose almost the whole ring. The rule: a consumer changes readIndex only with interrupts
// disabled (cli, then the flag restored as it was), and only from the value it finds there
// under that cli: either it reads the character, increments and stores all under cli (what
// takeCharacter() below does), or it reads the character first and, under cli, stores
// taken + 1 only if readIndex still equals taken (if the handler moved it on, it stays). The
// cli lasts a handful of instructions, so no code is lost: the USART keeps it and IRQ 3 is
// taken at the sti. The store is always one 16-bit store of a value masked with RING_MASK.
//
// Beside it: how a program on the teleprinter line (the receiver, the stand-alone terminal)
// programs the serial adapter.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/cpu.h"
#include "platform/memory.h"
#include "platform/port_map.h"
#include "platform/ports.h"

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

// The 8253 as baud-rate generator (counters 0 and 1, mode 3, divisor 0C00h: 50 baud with the
// USART's x16 clock), then the 8251: two dummy writes reach command state from any state,
// internal reset, mode (async, x16, 5 bits, no parity, 2 stop bits), command (transmitter and
// receiver on).
inline void programLineAdapter(platform::Ports& ports, uint16_t portBase) {
    using namespace platform;
    ports.out(portBase + SERIAL_TIMER_CONTROL, 0x36);
    ports.out(portBase + SERIAL_TIMER_COUNTER0, 0x00);
    ports.out(portBase + SERIAL_TIMER_COUNTER0, 0x0C);
    ports.out(portBase + SERIAL_TIMER_CONTROL, 0x76);
    ports.out(portBase + SERIAL_TIMER_COUNTER1, 0x00);
    ports.out(portBase + SERIAL_TIMER_COUNTER1, 0x0C);
    const uint8_t usartSetup[] = {0x01, 0x01, USART_INTERNAL_RESET, 0xC2, USART_TX_ENABLE | USART_RX_ENABLE};
    for (uint8_t byte : usartSetup) ports.out(portBase + USART_CONTROL, byte);
}

// The block the resident receiver published through vector 60h; a null Far when none is resident.
inline platform::Far<LineBlock> publishedLineBlock(platform::Memory& memory) {
    return platform::Far<LineBlock>(memory, memory.readFar(platform::vectorSlot(LINE_BLOCK_VECTOR)));
}

// Takes the oldest character out of the ring, or none when the ring is empty. Runs with
// interrupts disabled so the receive handler's overflow step cannot move readIndex in between.
inline std::optional<uint8_t> takeCharacter(platform::Cpu& cpu, LineBlock& block) {
    bool wasEnabled = cpu.interruptsEnabled();
    cpu.cli();
    std::optional<uint8_t> ch;
    uint16_t read = block.readIndex;
    if (read != block.writeIndex) {
        ch = block.ring[read & RING_MASK];
        block.readIndex = uint16_t((read + 1) & RING_MASK);
    }
    if (wasEnabled) cpu.sti();
    return ch;
}

// The second form of the rule: the character at `taken` has been read (and used) already; it is
// released only if readIndex still names it, since an overflow may have moved the index on.
inline void releaseCharacter(platform::Cpu& cpu, LineBlock& block, uint16_t taken) {
    bool wasEnabled = cpu.interruptsEnabled();
    cpu.cli();
    if (block.readIndex == taken) block.readIndex = uint16_t((taken + 1) & RING_MASK);
    if (wasEnabled) cpu.sti();
}

}  // namespace linerecv
