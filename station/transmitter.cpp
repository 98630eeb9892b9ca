#include "station/transmitter.h"

#include "linerecv/lineblock.h"

namespace station {

using linerecv::LineBlock;
using platform::FarPtr;

Transmitter::~Transmitter() {
    if (!hooked_) return;
    try {
        unhookTick();
    } catch (...) {
        // Already ending (a stop, a fault): write the vector directly so no tick can reach a
        // handler that is going away.
        pc_.memory().writeFar(platform::vectorSlot(TIMER_TICK_VECTOR), previousTick_);
        hooked_ = false;
    }
}

void Transmitter::hookTick(FarPtr entry) {
    if (hooked_) return;
    previousTick_ = pc_.dos().getVector(TIMER_TICK_VECTOR);
    FarPtr handler = pc_.cpu().placeHandler(entry, [this](platform::Regs& regs) { onTimerTick(regs); });
    pc_.dos().setVector(TIMER_TICK_VECTOR, handler);
    hooked_ = true;
}

void Transmitter::unhookTick() {
    if (!hooked_) return;
    hooked_ = false;
    pc_.dos().setVector(TIMER_TICK_VECTOR, previousTick_);
}

void Transmitter::push(uint8_t code) {
    txQueue_[txWrite_] = code;
    txWrite_ = uint8_t((txWrite_ + 1) & TX_MASK);
}

void Transmitter::onTimerTick(platform::Regs& regs) {
    platform::Memory& memory = pc_.memory();
    FarPtr blockAddress = memory.readFar(platform::vectorSlot(linerecv::LINE_BLOCK_VECTOR));
    platform::Regs chained = regs;
    if (!previousTick_.isNull()) pc_.cpu().callInterruptHandler(previousTick_, chained);
    if (blockAddress.isNull()) return;

    LineBlock* block = memory.at<LineBlock>(blockAddress);
    if (block->holdTicks != 0)
        block->holdTicks = uint8_t(block->holdTicks - 1);
    else
        block->sendReady = 1;
    if (block->sendReady == 0) return;

    uint16_t portBase = block->portBase;
    uint8_t status = pc_.ports().in(uint16_t(portBase + USART_STATUS));
    if ((status & USART_TX_READY) == 0 || empty()) return;
    uint8_t code = txQueue_[txRead_];
    block->lastSent = code;
    pc_.ports().out(uint16_t(portBase + USART_DATA), code);
    txRead_ = uint8_t((txRead_ + 1) & TX_MASK);
    block->sendReady = 0;
    block->echoPending = 1;
    block->holdTicks = TICK_TIMEOUT;
}

}  // namespace station
