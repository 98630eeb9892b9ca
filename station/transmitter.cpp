#include "station/transmitter.h"

#include "linerecv/lineblock.h"
#include "platform/port_map.h"

namespace station {

void Transmitter::hookTick(platform::FarPtr entry) {
    tickHook_.hook(entry, [this](platform::Regs& regs) { onTimerTick(regs); });
}

void Transmitter::push(uint8_t entry) {
    txQueue_[txWrite_] = entry;
    txWrite_ = uint8_t((txWrite_ + 1) & TX_MASK);
}

void Transmitter::onTimerTick(platform::Regs& regs) {
    platform::Far<linerecv::LineBlock> block = linerecv::publishedLineBlock(pc_.memory());
    platform::Regs chained = regs;
    tickHook_.chain(chained);
    if (!block) return;
    followLine(*block);
    sendNext(*block);
    left_ = {block->lastReceived, block->echoPending, block->holdTicks, true};
}

// A code has come in since the last tick when the receiver changed what this handler left:
// lastReceived, echoPending (cleared by every code) or holdTicks (10 on a foreign code). A
// code equal to the last, arriving so, moves no register. What the block held before the first
// tick (the byte the adapter had at installation) is never taken for a shift.
void Transmitter::followLine(const linerecv::LineBlock& block) {
    const bool arrived = left_.valid && (block.lastReceived != left_.lastReceived ||
                                         block.echoPending != left_.echoPending || block.holdTicks != left_.holdTicks);
    // With a code of ours awaited, the last code read may be older than the shift we sent.
    if (arrived && block.echoPending == 0) lineRegister_.heard(block.lastReceived);
}

void Transmitter::sendNext(linerecv::LineBlock& block) {
    if (block.holdTicks != 0)
        block.holdTicks = uint8_t(block.holdTicks - 1);
    else
        block.sendReady = 1;
    if (block.sendReady == 0) return;

    uint16_t portBase = block.portBase;
    uint8_t status = pc_.ports().in(uint16_t(portBase + platform::USART_CONTROL));
    if ((status & platform::USART_TX_READY) == 0 || empty()) return;
    bool entryDone = false;
    uint8_t code = lineRegister_.nextCode(txQueue_[txRead_], entryDone);
    block.lastSent = code;
    pc_.ports().out(uint16_t(portBase + platform::USART_DATA), code);
    if (entryDone) txRead_ = uint8_t((txRead_ + 1) & TX_MASK);
    block.sendReady = 0;
    block.echoPending = 1;
    block.holdTicks = TICK_TIMEOUT;
}

}  // namespace station
