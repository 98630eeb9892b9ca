// What the operator reads of a call: one sentence for each event of the call, made from the
// event and what is known of the call, and nothing else (no I/O, no state), so that every
// sentence can be checked from a table.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/lines/itelex/itelex_call.h"

namespace host::itelex {

struct CallFacts {
    bool answered = false;        // the far end called us
    std::string farEnd;           // who is at the other end ("127.0.0.1:134", "a caller through ...")
    std::string dialled;          // the extension a caller dialled, "" none
    FarCode code = FarCode::Ita2; // how the codes travel
    std::string answerback;       // the station's own
    std::size_t unsent = 0;       // the station's codes held when the call ended
    // What the station does once the call has ended.
    enum class Next { Nothing, WaitOnPort, WaitThroughRelay };
    Next next = Next::Nothing;
    uint16_t port = 0;            // WaitOnPort: the port
};

std::string sentence(const Call::Event& event, const CallFacts& facts);

// "1 second", "30 seconds", "2 codes".
std::string plural(std::size_t n, const char* one);

}  // namespace host::itelex
