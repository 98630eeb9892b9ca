// The I/O port bus. Every port access is a safe point: pending interrupts may be delivered
// and virtual time moves on by a small fixed amount.
#pragma once
#include <cstdint>

namespace platform {

class Ports {
public:
    virtual ~Ports() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

}  // namespace platform
