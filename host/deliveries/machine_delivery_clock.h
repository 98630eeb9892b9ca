// The deliveries' clock on the machine's virtual time: their time-outs follow the machine, so a
// run that goes faster than the wall clock (a test, a headless run on the simulated line) keeps
// the procedure's waits in step with the station's line pace. A run on a real line runs at real
// time, and so does this clock. UTC is the host's at the start plus the virtual time since.
#pragma once
#include <chrono>
#include <cstdint>

#include "host/calls/delivery.h"
#include "machine/edge.h"

namespace host::deliveries {

class MachineDeliveryClock final : public calls::DeliveryClock {
public:
    explicit MachineDeliveryClock(const machine::Edge& edge)
        : edge_(edge), startNs_(edge.nowNs()), utcStart_(std::chrono::system_clock::now()) {}

    std::chrono::steady_clock::time_point now() const override {
        return std::chrono::steady_clock::time_point(sinceStart());
    }
    std::chrono::system_clock::time_point utcNow() const override {
        return utcStart_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceStart());
    }
    // The virtual time of a steady time point of this clock, never before now.
    uint64_t nsAt(std::chrono::steady_clock::time_point when) const {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
        const uint64_t at = startNs_ + uint64_t(ns > 0 ? ns : 0);
        return at > edge_.nowNs() ? at : edge_.nowNs();
    }

private:
    std::chrono::nanoseconds sinceStart() const { return std::chrono::nanoseconds(edge_.nowNs() - startNs_); }

    const machine::Edge& edge_;
    const uint64_t startNs_;
    const std::chrono::system_clock::time_point utcStart_;
};

}  // namespace host::deliveries
