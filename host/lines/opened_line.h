// A line as the factory hands it to the runner: the line itself and what else the run may use of
// it, each there only when the line has it.
#pragma once
#include <cstdint>
#include <memory>

#include "host/call_key.h"
#include "host/lines/line_driver.h"

namespace host::lines {

// The far end of a line that a script or the simulator can make send.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // The far end starts sending `codes` back to back at virtual time `atNs` (now, if earlier).
    // Machine thread.
    virtual void sendFromFarEnd(std::vector<uint8_t> codes, uint64_t atNs) = 0;
};

struct OpenedLine {
    std::shared_ptr<LineDriver> line;   // null when the line could not be opened
    FarEnd* farEnd = nullptr;           // the simulated line's far end, which a script plays; lives as long as `line`
    std::shared_ptr<CallKey> callKey;   // a line that makes and ends calls at the operator's word
    uint16_t port = 0;                  // a line on the network: the port it listens on or calls

    explicit operator bool() const { return line != nullptr; }
    LineDriver* operator->() const { return line.get(); }
};

}  // namespace host::lines
