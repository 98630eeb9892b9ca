// Codes reach the adapter one character time apart, as a line delivers them: a serial device or
// a socket may hand over several at once, and the adapter holds only one received code.
// Machine thread only (the line back ends post to it).
#pragma once
#include <algorithm>
#include <cstdint>

#include "machine/line.h"

namespace machine {

class LinePacer {
public:
    void setCharacterNs(uint64_t ns) { characterNs_ = ns; }
    uint64_t characterNs() const { return characterNs_; }

    // Delivers `code` at `wantedNs` or one character time after the previous arrival, whichever
    // is later.
    void arrive(LineContext& context, uint8_t code, uint64_t wantedNs) {
        const uint64_t when = std::max({wantedNs, context.nowNs(), nextNs_});
        nextNs_ = when + characterNs_;
        if (when <= context.nowNs()) context.receive(code);
        else context.at(when, [&context, code] { context.receive(code); });
    }

private:
    uint64_t characterNs_ = LineFrame{}.characterNs();
    uint64_t nextNs_ = 0;
};

}  // namespace machine
