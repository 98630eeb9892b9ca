#include "host/lines/itelex/itelex_call.h"

#include <algorithm>
#include <string>

namespace host::itelex {
namespace {

// Besides the bytes from 20h up, a carriage return or line feed opens a text call: types 0Ah
// and 0Dh are no packets, and a person often presses Enter first.
bool opensText(uint8_t byte) { return byte >= FIRST_TEXT_BYTE || byte == '\r' || byte == '\n'; }

}  // namespace

void Call::start(Output& out) {
    if (role_ != Role::Caller || versionSent_) return;
    appendVersion(out.toPeer, SOFTWARE_NAME);
    appendDirectDial(out.toPeer, extension_);
    versionSent_ = true;
}

void Call::received(const uint8_t* bytes, std::size_t size, Output& out) {
    if (size == 0 || state_ == State::Ended) return;
    silentSeconds_ = 0;
    const bool firstByte = !heardAnything_;
    heardAnything_ = true;
    if (firstByte && role_ == Role::Answerer && opensText(bytes[0])) {
        state_ = State::Text;
        out.events.push_back({Event::Kind::TextCaller, {}});
        releaseHeld(out);
    }
    if (state_ == State::Text) {
        textIn_.feed(bytes, size, out.toStation);
        return;
    }
    const uint64_t receivedBefore = received_;
    std::size_t used = 0;
    while (used < size && state_ != State::Ended) {
        used += reader_.feed(bytes + used, size - used);
        if (reader_.failed()) fail(reader_.fault(), out);
        else if (reader_.packetReady()) packet(reader_.packet(), out);
    }
    if (state_ == State::Packets && received_ != receivedBefore && waitingToPrint() >= ACK_AT_ONCE)
        appendAcknowledge(out.toPeer, uint8_t(printed_));
}

void Call::packet(const Packet& p, Output& out) {
    switch (p.type) {
    case VERSION:
        if (state_ != State::Opening) return;  // said once; a repeat changes nothing
        farName_ = p.text(1);
        connected(out);
        return;
    case DIRECT_DIAL:
        // This station answers every extension.
        if (state_ == State::Opening && role_ == Role::Answerer) connected(out);
        return;
    case BAUDOT_DATA:
        if (state_ == State::Opening) connected(out);
        for (std::size_t i = 0; i < p.length; ++i) out.toStation.push_back(reverseCode(p.data[i] & 0x1F));
        received_ += p.length;
        return;
    case ACKNOWLEDGE:
        acknowledged(p.data[0], out);
        return;
    case END:
        finish({Event::Kind::EndedByFarEnd, p.text()}, out);
        return;
    case REJECT:
        finish({Event::Kind::Rejected, rejectReasonInWords(p.text())}, out);
        return;
    default:
        return;  // heartbeat, self test, remote configuration and the types without a meaning here
    }
}

void Call::connected(Output& out) {
    if (role_ == Role::Answerer && !versionSent_) {
        appendVersion(out.toPeer, SOFTWARE_NAME);
        versionSent_ = true;
    }
    state_ = State::Packets;
    out.events.push_back({Event::Kind::Connected, farName_});
    releaseHeld(out);
}

void Call::acknowledged(uint8_t count, Output& out) {
    // The count is modulo 256 and never goes back; one that claims more than was sent counts as
    // all printed, so that a peer counting its own way cannot stop the call for good.
    const uint64_t ahead = uint8_t(count - uint8_t(acknowledged_));
    acknowledged_ = std::min(acknowledged_ + ahead, sent_);
    releaseHeld(out);
}

void Call::send(uint8_t code, Output& out) {
    code &= 0x1F;
    if (state_ == State::Ended) {
        out.echoes.push_back(code);  // no call: the local loop still echoes
        return;
    }
    held_.push_back(code);
    if (held_.size() > HOLD_LIMIT) {
        if (state_ == State::Packets) appendEnd(out.toPeer);
        finish({Event::Kind::Stalled, {}}, out);
        return;
    }
    releaseHeld(out);
}

void Call::releaseHeld(Output& out) {
    if (state_ == State::Text) {
        for (uint8_t code : held_) {
            out.toPeer += textOut_.feed(code);
            out.echoes.push_back(code);
        }
        held_.clear();
        return;
    }
    if (state_ != State::Packets) return;
    std::vector<uint8_t> going;
    while (!held_.empty() && farBehind() <= WINDOW) {
        going.push_back(held_.front());
        held_.pop_front();
        ++sent_;
    }
    if (going.empty()) return;
    appendBaudot(out.toPeer, going.data(), going.size());
    out.echoes.insert(out.echoes.end(), going.begin(), going.end());
}

void Call::printed() {
    if (printed_ < received_) ++printed_;
}

void Call::tick(Output& out) {
    if (state_ == State::Ended || state_ == State::Text) return;
    if (++silentSeconds_ > SILENCE_LIMIT_SECONDS) {
        if (state_ == State::Packets) appendEnd(out.toPeer);
        finish({Event::Kind::Silent, {}}, out);
        return;
    }
    if (state_ == State::Packets) appendAcknowledge(out.toPeer, uint8_t(printed_));
}

void Call::end(Output& out) {
    if (state_ == State::Ended) return;
    if (state_ != State::Text) appendEnd(out.toPeer);
    state_ = State::Ended;
    out.unsent = held_.size();
    held_.clear();
    out.hangUp = true;
}

void Call::connectionClosed(Output& out) {
    if (state_ == State::Ended) return;
    if (state_ == State::Text) {
        finish({Event::Kind::EndedByFarEnd, {}}, out);  // a text caller ends by closing
        return;
    }
    reader_.endOfInput();
    if (reader_.failed()) fail(reader_.fault(), out);
    else finish({Event::Kind::Lost, {}}, out);
}

void Call::fail(const std::string& fault, Output& out) {
    appendReject(out.toPeer, REJECT_MALFORMED);
    finish({Event::Kind::Malformed, fault}, out);
}

void Call::finish(Event event, Output& out) {
    state_ = State::Ended;
    out.unsent = held_.size();
    held_.clear();
    out.events.push_back(std::move(event));
    out.hangUp = true;
}

}  // namespace host::itelex
