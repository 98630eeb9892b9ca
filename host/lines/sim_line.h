// The simulated teleprinter line: every code the station sends comes back as the line's echo,
// complete when the code's last stop bit has left the adapter (one character time after the
// station wrote it), and the far end's traffic arrives at line speed, each code one character
// time after the far end starts it. The line carries one code at a time, so echoes and far-end
// codes queue behind each other in the order they were offered, each arriving at least one
// character time after the one before. The far end plays on the machine's clock: the driver
// needs no reader thread for it.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "host/lines/line_driver.h"

namespace host::lines {

// The far end of a line that a script or the simulator can make send.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // The far end starts sending `codes` back to back at virtual time `atNs` (now, if earlier).
    virtual void sendFromFarEnd(std::vector<uint8_t> codes, uint64_t atNs) = 0;
};

class SimFarEnd;

class SimLine final : public LineDriver, public FarEnd {
public:
    struct Options {
        bool playGreeting = false;             // interactive use: the far end sends its greeting now and then
        uint64_t greetingFirstNs = 5'000'000'000;
        uint64_t greetingEveryNs = 60'000'000'000;
    };
    SimLine();
    explicit SimLine(Options options);

    void sendFromFarEnd(std::vector<uint8_t> codes, uint64_t atNs) override;

};

// `--line none`: nothing comes back and the far end is silent.
class NullLine final : public machine::Line {
public:
    void attach(machine::Edge&) override {}
    void transmit(uint8_t) override {}
    bool leadsOutside() const override { return false; }
};

}  // namespace host::lines
