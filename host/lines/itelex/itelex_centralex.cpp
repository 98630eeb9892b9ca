#include "host/lines/itelex/itelex_centralex.h"

#include "host/lines/itelex/itelex_packet.h"

namespace host::itelex {
namespace {

constexpr uint8_t CONNECT_REMOTE = 0x81, REMOTE_CONFIRM = 0x82, REMOTE_CALL = 0x83, ACCEPT_CALL_REMOTE = 0x84;

}  // namespace

void CentralexLink::start(Output& out) {
    std::string packet{char(CONNECT_REMOTE), 6};
    appendU32(packet, number_);
    appendU16(packet, pin_);
    out.toRelay += packet;
}

void CentralexLink::received(const uint8_t* bytes, std::size_t size, Output& out) {
    if (state_ == State::CallArrived || state_ == State::Ended) return;
    quietSeconds_ = 0;
    std::size_t used = 0;
    while (used < size && state_ != State::Ended && state_ != State::CallArrived) {
        pending_ += char(bytes[used++]);
        if (pending_.size() < 2 || pending_.size() < 2 + uint8_t(pending_[1])) continue;
        const uint8_t type = uint8_t(pending_[0]);
        const std::string data = pending_.substr(2);
        pending_.clear();
        packet(type, data, out);
    }
    if (state_ == State::CallArrived) out.forCall.append(reinterpret_cast<const char*>(bytes) + used, size - used);
}

void CentralexLink::packet(uint8_t type, const std::string& data, Output& out) {
    switch (type) {
    case HEARTBEAT: return;
    case REMOTE_CONFIRM:
        if (state_ == State::Registering) {
            state_ = State::Waiting;
            out.events.push_back({Event::Kind::Confirmed, {}});
        }
        return;
    case REMOTE_CALL:
        out.toRelay += std::string{char(ACCEPT_CALL_REMOTE), 0};
        state_ = State::CallArrived;
        out.events.push_back({Event::Kind::Call, {}});
        return;
    case REJECT:
    case END: {
        std::string reason;
        for (char ch : data) {
            if (ch == 0) break;
            reason += (ch >= 0x20 && ch < 0x7F) ? ch : '?';
        }
        finish({Event::Kind::Refused, rejectReasonInWords(reason)}, out);
        return;
    }
    default: return;  // nothing else means anything on the link
    }
}

void CentralexLink::tick(Output& out) {
    if (state_ == State::CallArrived || state_ == State::Ended) return;
    if (++quietSeconds_ > limits_.dropAfter) {
        finish({Event::Kind::Silent, {}, limits_.dropAfter}, out);
        return;
    }
    if (++sinceHeartbeat_ >= limits_.heartbeatEvery) {
        sinceHeartbeat_ = 0;
        appendHeartbeat(out.toRelay);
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
