#include "machine/pic.h"

#include "platform/port_map.h"

namespace machine {

int Pic::highestPending() const {
    uint8_t candidates = uint8_t(irr_ & ~imr_);
    for (int irq = 0; irq < 8; ++irq) {
        uint8_t bit = uint8_t(1u << irq);
        if (isr_ & bit) return -1;  // this or a higher-priority one is in service
        if (candidates & bit) return irq;
    }
    return -1;
}

void Pic::acknowledge(int irq) {
    irr_ &= uint8_t(~(1u << irq));
    isr_ |= uint8_t(1u << irq);
}

uint8_t Pic::in(uint16_t port) const {
    if (port == platform::PIC_MASK) return imr_;
    return readIsr_ ? isr_ : irr_;
}

void Pic::out(uint16_t port, uint8_t value) {
    if (port == platform::PIC_MASK) {
        if (initWordsLeft_ > 0) {
            --initWordsLeft_;  // vector base and cascade words: this machine keeps its fixed ones
            return;
        }
        imr_ = value;
        return;
    }
    if (value & 0x10) {  // ICW1 starts a new initialisation: everything cleared
        irr_ = isr_ = imr_ = 0;
        initWordsLeft_ = 1 + ((value & 0x02) ? 0 : 1) + (value & 0x01);  // ICW2, ICW3 if cascaded, ICW4 if asked
        return;
    }
    if (value & 0x08) {  // OCW3
        if (value & 0x02) readIsr_ = value & 0x01;
        return;
    }
    // OCW2: end of interrupt.
    switch (value & 0xE0) {
        case platform::PIC_EOI:  // non-specific: the highest-priority bit in service
            for (int irq = 0; irq < 8; ++irq)
                if (isr_ & (1u << irq)) {
                    isr_ &= uint8_t(~(1u << irq));
                    break;
                }
            break;
        case platform::PIC_SPECIFIC_EOI:
            isr_ &= uint8_t(~(1u << (value & 7)));
            break;
        default:
            break;
    }
}

}  // namespace machine
