// The system timer, an 8253 at ports 40h-43h: its counter 0 divides the 1193182 Hz input clock
// by 65536 and raises IRQ 0 at every pass, the BIOS's tick of about 18.2 a second. The tick
// arithmetic of the whole machine (the DOS clock steps by ticks too) is here.
#pragma once
#include <cstdint>

#include "machine/core.h"

namespace machine {

// The virtual time of tick n after boot (ns, rounded down).
uint64_t tickTime(uint64_t n);
// Whole ticks in `ns` of virtual time.
uint64_t ticksIn(uint64_t ns);

class SystemTimer final : public PortDevice {
public:
    explicit SystemTimer(Core& core) : core_(core) {}
    // Starts counting at boot: the first tick one period later.
    void start() { scheduleTick(1); }

    // The counters are not read back, and writes leave the BIOS's divisor in place: none of
    // the station's programs reprograms the system timer.
    uint8_t in(uint16_t) override { return 0; }
    void out(uint16_t, uint8_t) override {}

private:
    void scheduleTick(uint64_t n);
    Core& core_;
};

}  // namespace machine
