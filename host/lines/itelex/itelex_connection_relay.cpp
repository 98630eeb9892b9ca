// Behind a router: the connection's wait on a centralex relay, which holds the link for the
// station until a call arrives on it; then the link carries an ordinary call. The link has a
// connection of its own while it waits, so that the station dials meanwhile, and a caller
// through the relay while the station dials or has a call is turned away busy. A refusal
// backs off (15 s doubling to 10 minutes); after a call the link comes back paced (at least a
// second, longer while calls keep ending at once), and the link's repeated notices are counted.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "host/calls/refusal_words.h"
#include "host/lines/itelex/itelex_codec.h"
#include "host/lines/itelex/itelex_connection.h"

namespace host::itelex {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr auto RELAY_RETRY = std::chrono::seconds(30);      // a relay that cannot be reached
constexpr auto RELAY_RETRY_SOON = std::chrono::seconds(2);  // a link that dropped

}  // namespace

void CallConnection::relayTell(const std::string& kind, std::string text) {
    if (auto now = repeated_.offer(kind, std::move(text), Clock::now())) tell(std::move(*now));
}

void CallConnection::connectRelay() {
    const std::string relay = lines::hostPort(host_, port_);
    const lines::Connection c = lines::connectTo(host_, port_, sink_->wakeFd(), CONNECT_TIMEOUT_MS, ITELEX_SOCKETS,
                                                 [this] { return sink_->stopWanted(); });
    if (c.fd < 0) {
        relayAgainAt_ = Clock::now() + RELAY_RETRY;
        if (!c.why.empty())
            relayTell("unreachable", "i-Telex: cannot reach the centralex relay " + relay + " (" + c.why +
                                         "); trying again in " + std::to_string(RELAY_RETRY.count()) + " seconds");
        return;
    }
    relayFd_ = c.fd;
    relayTick_ = Clock::now() + timings_.tick;
    relayOutbox_.clear();
    link_.emplace(options_.number.value_or(0), options_.pin.value_or(0));
    CentralexLink::Output out;
    link_->start(out);
    relayOutput(out);
}

void CallConnection::flushRelay() {
    if (relayFd_ < 0 || lines::sendQueued(relayFd_, relayOutbox_)) return;
    CentralexLink::Output out;
    link_->connectionClosed(out);
    relayOutput(out);
}

void CallConnection::readRelay() {
    uint8_t buffer[256];
    const ssize_t n = ::recv(relayFd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    CentralexLink::Output out;
    if (n <= 0) link_->connectionClosed(out);
    else {
        traceBytes(true, std::string(reinterpret_cast<const char*>(buffer), std::size_t(n)), true);
        link_->received(buffer, std::size_t(n), out);
    }
    relayOutput(out);
}

void CallConnection::dropRelay(std::chrono::milliseconds wait) {
    link_.reset();
    if (relayFd_ >= 0) closeNow(relayFd_);
    relayFd_ = -1;
    relayOutbox_.clear();
    relayAgainAt_ = std::max(relayAgainAt_, Clock::now() + wait);
}

void CallConnection::relayOutput(CentralexLink::Output& out) {
    using Kind = CentralexLink::Event::Kind;
    const std::string relay = relayName();
    const std::string number = std::to_string(options_.number.value_or(0));
    traceBytes(false, out.toRelay, true);
    relayOutbox_ += out.toRelay;
    flushRelay();
    if (relayFd_ < 0) return;
    for (const auto& event : out.events) {
        switch (event.kind) {
        case Kind::Confirmed:
            refusals_.reset();
            relayTell("confirmed", "i-Telex: " + relay + " has number " + number + "; waiting for calls through it");
            break;
        case Kind::Refused: {
            const auto wait = refusals_.next();
            relayAgainAt_ = Clock::now() + wait;
            tell("i-Telex: " + relay + " refused number " + number + ": " + event.detail + "; trying again in " +
                 calls::waitInWords(wait));
            break;
        }
        case Kind::Silent:
            relayTell("silent", "i-Telex: nothing heard from " + relay + " for " +
                                    plural(std::size_t(event.seconds), "second") + "; connecting again");
            break;
        case Kind::Closed: relayTell("closed", "i-Telex: " + relay + " closed the link; connecting again"); break;
        case Kind::Unconfirmed:
            relayTell("unconfirmed", "i-Telex: " + relay + " did not take number " + number + " within " +
                                         plural(std::size_t(event.seconds), "second") + "; connecting again");
            break;
        case Kind::Call: {
            // The relay's connection now carries an ordinary call: the caller's version and dial first.
            const int fd = relayFd_;
            relayFd_ = -1;
            link_.reset();
            std::string accept = std::move(relayOutbox_);
            relayOutbox_.clear();
            if (busy()) {
                // One call at a time: this caller hears that the station is busy.
                encode(CallPacket(Reject{"occ"}), accept);
                (void)::send(fd, accept.data(), accept.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                lingering_.close(fd);
                relayAgainAt_ = Clock::now() + pacer_.afterCall(std::chrono::seconds(0));
                relayTell("turned away", "i-Telex: a call through " + relay + " was turned away as busy (occ)");
                calls::CallRecord away;
                away.start = std::chrono::system_clock::now();
                away.direction = calls::CallDirection::In;
                away.host = host_;
                away.port = port_;
                away.ending = calls::CallEnding::TurnedAway;
                away.reason = "busy (occ)";
                logCall(away);
                return;
            }
            if (peerFd_ >= 0) lingerPeer();
            current_ = Current{};
            current_->viaRelay = true;
            current_->record.direction = calls::CallDirection::In;
            current_->record.start = std::chrono::system_clock::now();
            current_->record.host = host_;
            current_->record.port = port_;
            current_->began = Clock::now();
            connected(fd, "a caller through " + relay, true);
            outbox_ = std::move(accept) + outbox_;
            flushOutbox();
            if (!out.forCall.empty()) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(out.forCall.data());
                withCall([&](Call& call, Call::Output& callOut) { call.received(bytes, out.forCall.size(), callOut); });
            }
            return;
        }
        }
    }
    if (out.hangUp && link_) dropRelay(RELAY_RETRY_SOON);
}

}  // namespace host::itelex
