#include "host/lines/itelex/itelex_centralex.h"

#include <variant>

#include "host/calls/refusal_words.h"
#include "host/lines/itelex/itelex_codec.h"

namespace host::itelex {

void CentralexLink::start(Output& out) { encode(ConnectRemote{number_, pin_}, out.toRelay); }

void CentralexLink::received(const uint8_t* bytes, std::size_t size, Output& out) {
    if (state_ == State::CallArrived || state_ == State::Ended) return;
    std::size_t used = 0;
    while (used < size && state_ != State::Ended && state_ != State::CallArrived) {
        pending_ += char(bytes[used++]);
        if (pending_.size() < 2 || pending_.size() < 2 + uint8_t(pending_[1])) continue;
        const uint8_t type = uint8_t(pending_[0]);
        const std::string data = pending_.substr(2);
        pending_.clear();
        quietSeconds_ = 0;  // a whole packet: a relay that drips bytes of one keeps nothing alive
        packet(type, data, out);
    }
    if (state_ == State::CallArrived) out.forCall.append(reinterpret_cast<const char*>(bytes) + used, size - used);
}

void CentralexLink::packet(uint8_t type, const std::string& data, Output& out) {
    const RelayPacket p = decodeRelay(type, data);
    if (std::holds_alternative<RemoteConfirm>(p)) {
        if (state_ != State::Registering) return;
        state_ = State::Waiting;
        out.events.push_back({Event::Kind::Confirmed, {}});
    } else if (std::holds_alternative<RemoteCall>(p)) {
        encode(AcceptCallRemote{}, out.toRelay);
        state_ = State::CallArrived;
        out.events.push_back({Event::Kind::Call, {}});
    } else if (const auto* refusal = std::get_if<Reject>(&p)) {
        // The relay's word (an error packet, or a reject or end) is about the station's number
        // and PIN, not an extension: "na" there is a wrong PIN or a number it does not have.
        finish({Event::Kind::Refused, calls::refusalReason(refusal->reason)}, out);
    }
    // Nothing else means anything on the link (its heartbeats only show it is alive).
}

void CentralexLink::tick(Output& out) {
    if (state_ == State::CallArrived || state_ == State::Ended) return;
    if (state_ == State::Registering && ++registeringSeconds_ > limits_.confirmWithin) {
        finish({Event::Kind::Unconfirmed, {}, limits_.confirmWithin}, out);
        return;
    }
    if (++quietSeconds_ > limits_.dropAfter) {
        finish({Event::Kind::Silent, {}, limits_.dropAfter}, out);
        return;
    }
    if (++sinceHeartbeat_ >= limits_.heartbeatEvery) {
        sinceHeartbeat_ = 0;
        encode(RelayPacket(Heartbeat{}), out.toRelay);
    }
}

void CentralexLink::connectionClosed(Output& out) {
    if (state_ == State::CallArrived || state_ == State::Ended) return;
    finish({Event::Kind::Closed, {}}, out);
}

void CentralexLink::finish(Event event, Output& out) {
    state_ = State::Ended;
    out.events.push_back(std::move(event));
    out.hangUp = true;
}

}  // namespace host::itelex
