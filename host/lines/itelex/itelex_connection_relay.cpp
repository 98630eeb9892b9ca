// Behind a router: the connection's wait on a centralex relay, which holds the link for the
// station until a call arrives on it; then the link carries an ordinary call.
#include "host/lines/itelex/itelex_connection.h"

#include <algorithm>

namespace host::itelex {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr auto RELAY_RETRY = std::chrono::seconds(30);          // a relay that cannot be reached
constexpr auto RELAY_AFTER_REFUSAL = std::chrono::seconds(60);  // one that refused our number
constexpr auto RELAY_RETRY_SOON = std::chrono::seconds(2);      // a link that dropped

}  // namespace

void CallConnection::connectRelay() {
    const std::string relay = lines::hostPort(host_, port_);
    const lines::Connection c = lines::connectTo(host_, port_, sink_->wakeFd(), CONNECT_TIMEOUT_MS, ITELEX_SOCKETS,
                                                 [this] { return sink_->stopWanted(); });
    if (c.fd < 0) {
        relayAgainAt_ = Clock::now() + RELAY_RETRY;
        if (!c.why.empty())
            tell("i-Telex: cannot reach the centralex relay " + relay + " (" + c.why + "); trying again in " +
                          std::to_string(RELAY_RETRY.count()) + " seconds");
        return;
    }
    peerFd_ = c.fd;
    nextTick_ = Clock::now() + timings_.tick;
    farEnd_ = relay;
    traceNewConnection();
    link_.emplace(options_.number.value_or(0), options_.pin.value_or(0));
    CentralexLink::Output out;
    link_->start(out);
    relayOutput(out);
}

void CallConnection::relayOutput(CentralexLink::Output& out) {
    using Kind = CentralexLink::Event::Kind;
    const std::string relay = "the centralex relay " + lines::hostPort(host_, port_);
    const std::string number = std::to_string(options_.number.value_or(0));
    traceBytes(false, out.toRelay, true);
    outbox_ += out.toRelay;
    flushOutbox();
    for (const auto& event : out.events) {
        switch (event.kind) {
        case Kind::Confirmed: tell("i-Telex: " + relay + " has number " + number + "; waiting for calls through it"); break;
        case Kind::Refused:
            relayAgainAt_ = Clock::now() + RELAY_AFTER_REFUSAL;
            tell("i-Telex: " + relay + " refused number " + number + ": " + event.detail + "; trying again in " +
                          std::to_string(RELAY_AFTER_REFUSAL.count()) + " seconds");
            break;
        case Kind::Silent:
            tell("i-Telex: nothing heard from " + relay + " for " + plural(std::size_t(event.seconds), "second") +
                          "; connecting again");
            break;
        case Kind::Closed: tell("i-Telex: " + relay + " closed the link; connecting again"); break;
        case Kind::Unconfirmed:
            tell("i-Telex: " + relay + " did not take number " + number + " within " +
                 plural(std::size_t(event.seconds), "second") + "; connecting again");
            break;
        case Kind::Call: {
            // The relay's connection now carries an ordinary call: the caller's version and dial first.
            const int fd = peerFd_;
            link_.reset();
            connected(fd, "a caller through " + relay);
            if (!out.forCall.empty()) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(out.forCall.data());
                withCall([&](Call& call, Call::Output& callOut) { call.received(bytes, out.forCall.size(), callOut); });
            }
            return;
        }
        }
    }
    if (out.hangUp && link_) {
        link_.reset();
        if (peerFd_ >= 0) closeNow(peerFd_);
        peerFd_ = -1;
        relayAgainAt_ = std::max(relayAgainAt_, Clock::now() + RELAY_RETRY_SOON);
    }
}

}  // namespace host::itelex
