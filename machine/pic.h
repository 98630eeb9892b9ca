// The 8259 interrupt controller: request, mask and in-service registers, fixed priority
// (IRQ 0 highest), non-specific and specific end of interrupt.
#pragma once
#include <cstdint>

#include "platform/port_map.h"

namespace machine {

class Pic {
public:
    void raise(int irq) { irr_ |= uint8_t(1u << irq); }  // an edge on request line irq
    // The IRQ the controller would deliver now (unmasked, requested, above everything in
    // service), or -1.
    int pending() const { return (irr_ & ~imr_) ? highestPending() : -1; }
    void acknowledge(int irq);  // the CPU takes it: request cleared, in service set

    uint8_t in(uint16_t port) const;
    void out(uint16_t port, uint8_t value);

private:
    int highestPending() const;
    uint8_t irr_ = 0;
    uint8_t isr_ = 0;
    uint8_t imr_ = platform::irqMaskBit(platform::IRQ_SERIAL_ADAPTER) | platform::irqMaskBit(platform::IRQ_COM1);  // masked at boot
    bool readIsr_ = false;  // OCW3 chose the in-service register for reads of port 20h
    int initWordsLeft_ = 0; // ICW2.. still expected at port 21h after an ICW1
};

}  // namespace machine
