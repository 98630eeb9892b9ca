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
    // is later, and returns that time.
    uint64_t arrive(Edge& edge, uint8_t code, uint64_t wantedNs) {
        const uint64_t when = std::max({wantedNs, edge.nowNs(), nextNs_});
        nextNs_ = when + characterNs_;
        if (when <= edge.nowNs()) edge.receive(code);
        else edge.at(when, [&edge, code] { edge.receive(code); });
        return when;
    }

private:
    uint64_t characterNs_ = LineFrame{}.characterNs();
    uint64_t nextNs_ = 0;
};

}  // namespace machine
