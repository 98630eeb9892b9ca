// The I/O port bus: which device answers each of the 64 Ki ports, and the record of every
// write when a test asks for it. A port no device answers reads as all ones and takes writes without effect.
#pragma once
#include <cstdint>
#include <vector>

#include "machine/machine.h"
#include "machine/record.h"

namespace machine {

class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual uint8_t in(uint16_t port) = 0;
    virtual void out(uint16_t port, uint8_t value) = 0;
};

class PortBus {
public:
    explicit PortBus(bool keepWrites) : devices_(0x10000, nullptr), writes_(keepWrites, "port writes") {}
    void attach(uint16_t first, uint16_t last, PortDevice* device) {
        for (uint32_t p = first; p <= last; ++p) devices_[p] = device;
    }
    uint8_t in(uint16_t port) {
        PortDevice* d = devices_[port];
        return d ? d->in(port) : 0xFF;
    }
    void out(uint64_t now, uint16_t port, uint8_t value) {
        writes_.add(PortWrite{now, port, value});
        if (PortDevice* d = devices_[port]) d->out(port, value);
    }
    const std::vector<PortWrite>& writes() const { return writes_.items(); }

private:
    std::vector<PortDevice*> devices_;  // by port number
    Record<PortWrite> writes_;
};

}  // namespace machine
