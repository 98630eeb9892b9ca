// What the connection writes into the line's trace: each packet both ways decoded (a call's or
// the relay link's), a text call's text, and the call's states.
#include "host/lines/itelex/itelex_connection.h"

#include "host/lines/itelex/itelex_codec.h"

namespace host::itelex {
namespace {

const char* stateName(Call::State state) {
    switch (state) {
    case Call::State::Opening: return "opening";
    case Call::State::Packets: return "up, in packets";
    case Call::State::Text: return "up, in plain text";
    case Call::State::Ended: return "ended";
    }
    return "?";
}

// Text as it came, control bytes as <0D> and the like.
std::string shown(const std::string& bytes) {
    std::string out;
    char hex[8];
    for (unsigned char b : bytes) {
        if (b >= 0x20 && b != 0x7F) out += char(b);
        else {
            std::snprintf(hex, sizeof hex, "<%02X>", b);
            out += hex;
        }
    }
    return out;
}

}  // namespace

// `in`: read from the far end; otherwise written to it. `relay`: on the centralex link.
void CallConnection::traceBytes(bool in, const std::string& bytes, bool relay) {
    if (!sink_->tracing() || bytes.empty()) return;
    const std::string who = relay ? lines::hostPort(host_, port_) : farEnd_;
    const std::string way = in ? "i-Telex <- " + who + ": " : "i-Telex -> " + who + ": ";
    if (relay) {
        std::string& pending = in ? relayIn_ : relayOut_;
        pending += bytes;
        while (pending.size() >= 2 && pending.size() >= 2u + uint8_t(pending[1])) {
            const std::string data = pending.substr(2, uint8_t(pending[1]));
            sink_->trace(way + "relay " + describe(decodeRelay(uint8_t(pending[0]), data)));
            pending.erase(0, 2u + data.size());
        }
        return;
    }
    if (call_ && call_->state() == Call::State::Text) return sink_->trace(way + "text \"" + shown(bytes) + "\"");
    PacketReader& reader = in ? traceIn_ : traceOut_;
    if (reader.failed()) return;
    std::size_t used = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    while (used < bytes.size() && !reader.failed()) {
        used += reader.feed(data + used, bytes.size() - used);
        if (reader.packetReady()) sink_->trace(way + describe(decodeCall(reader.packet())));
    }
    if (reader.failed()) sink_->trace(way + "no packets from here on: " + reader.fault() + " (text: \"" + shown(bytes.substr(used - 1)) + "\")");
}

void CallConnection::traceState() {
    if (!sink_->tracing()) return;
    const std::optional<Call::State> now = call_ ? std::optional(call_->state()) : std::nullopt;
    if (now == tracedState_) return;
    tracedState_ = now;
    if (now) sink_->trace("i-Telex: the call with " + farEnd_ + " is " + stateName(*now));
}

void CallConnection::traceNewConnection() {
    traceIn_ = {};
    traceOut_ = {};
    relayIn_.clear();
    relayOut_.clear();
    tracedState_.reset();
}

}  // namespace host::itelex
