// Behind a home router: the station keeps one connection to a centralex relay instead of
// listening, and its calls arrive on that connection. As a state machine of its own, like a
// call: told what arrives and when a second has passed, it says what to send and what the
// operator should hear of. It does no I/O.
//   Connect_remote      81 06  number (u32, little-endian), PIN (u16)
//   Remote_confirm      82 00  the relay has the station
//   heartbeat           00 00  every 15 s both ways; 35 s without a whole packet drops the link
//   Remote_call         83 00  a caller is there
//   Accept_call_remote  84 00  the station takes it: an ordinary call runs on the connection
//   reject              04 n   the relay refuses, with its reason
// The PIN goes only into Connect_remote and never into an event.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace host::itelex {

inline constexpr uint16_t CENTRALEX_PORT = 49491;

struct CentralexLimits {
    int heartbeatEvery = 15;  // seconds between our heartbeats
    int dropAfter = 35;       // seconds without a whole packet from the relay
    int confirmWithin = 10;   // seconds from Connect_remote to the relay's confirm, however it drips
};

class CentralexLink {
public:
    enum class State { Registering, Waiting, CallArrived, Ended };
    struct Event {
        enum class Kind {
            Confirmed,  // the relay has the station under its number
            Call,       // a caller: the connection now carries its call
            Refused,    // detail: the reason in words
            Silent,     // nothing from the relay for dropAfter seconds
            Unconfirmed,  // seconds: the relay did not confirm the station within confirmWithin
            Closed,     // the relay closed the connection
        };
        Kind kind;
        std::string detail;
        int seconds = 0;  // Silent: how long
    };
    struct Output {
        std::string toRelay;
        std::vector<Event> events;
        std::string forCall;  // bytes after Remote_call: the caller's first packets
        bool hangUp = false;  // drop the connection (and connect again later)
    };

    CentralexLink(uint32_t number, uint16_t pin, CentralexLimits limits = {}) : number_(number), pin_(pin), limits_(limits) {}

    void start(Output& out);
    void received(const uint8_t* bytes, std::size_t size, Output& out);
    void tick(Output& out);
    void connectionClosed(Output& out);
    State state() const { return state_; }

private:
    void packet(uint8_t type, const std::string& data, Output& out);
    void finish(Event event, Output& out);

    const uint32_t number_;
    const uint16_t pin_;
    const CentralexLimits limits_;
    State state_ = State::Registering;
    std::string pending_;  // a packet begun
    int quietSeconds_ = 0, sinceHeartbeat_ = 0, registeringSeconds_ = 0;
};

}  // namespace host::itelex
