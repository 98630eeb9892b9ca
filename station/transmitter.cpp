#include "station/transmitter.h"

#include "linerecv/lineblock.h"
#include "platform/port_map.h"

namespace station {

void Transmitter::hookTick(platform::FarPtr entry) {
    tickHook_.hook(entry, [this](platform::Regs& regs) { onTimerTick(regs); });
}

void Transmitter::push(uint8_t code) {
    txQueue_[txWrite_] = code;
    txWrite_ = uint8_t((txWrite_ + 1) & TX_MASK);
}

void Transmitter::onTimerTick(platform::Regs& regs) {
    platform::Far<linerecv::LineBlock> block = linerecv::publishedLineBlock(pc_.memory());
    platform::Regs chained = regs;
    tickHook_.chain(chained);
    if (!block) return;

    if (block->holdTicks != 0)
        block->holdTicks = uint8_t(block->holdTicks - 1);
    else
        block->sendReady = 1;
    if (block->sendReady == 0) return;

    uint16_t portBase = block->portBase;
    uint8_t status = pc_.ports().in(uint16_t(portBase + platform::USART_CONTROL));
    if ((status & platform::USART_TX_READY) == 0 || empty()) return;
    uint8_t code = txQueue_[txRead_];
    block->lastSent = code;
    pc_.ports().out(uint16_t(portBase + platform::USART_DATA), code);
    txRead_ = uint8_t((txRead_ + 1) & TX_MASK);
    block->sendReady = 0;
    block->echoPending = 1;
    block->holdTicks = TICK_TIMEOUT;
}

}  // namespace station
