#include "host/lines/itelex/itelex_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/lines/itelex/itelex_call.h"
#include "host/lines/itelex/itelex_centralex.h"
#include "host/lines/itelex/itelex_registration.h"
#include "host/lines/tcp_socket.h"

namespace host::itelex {

// The call runs on the sockets of the TCP line.
using namespace host::lines;
namespace {

using Clock = std::chrono::steady_clock;
using itelex::Call;

constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr int LISTEN_BACKLOG = 4;
// Non-blocking; a small send buffer, so that what an ended call still owes a far end that reads
// nothing is little and its socket can be let go.
constexpr SocketOptions SOCKETS{.smallSendBuffer = true};
constexpr auto TICK = std::chrono::seconds(1);
constexpr auto LINGER = std::chrono::seconds(2);
// An ended call's last bytes get this long to leave before its socket is closed, whether or not
// the far end reads them.
constexpr auto HANG_UP_FLUSH = std::chrono::seconds(2);
constexpr std::size_t LINGER_MAX = 8;         // sockets read out at once; more are closed at once
constexpr std::size_t READ_CHUNK = 256;       // bytes taken from the connection at a time, at most
constexpr std::size_t OUTBOX_LIMIT = 65536;   // bytes a far end that reads nothing may owe us
constexpr int FINAL_FLUSH_MS = 1000;
constexpr auto RELAY_RETRY = std::chrono::seconds(30);          // a relay that cannot be reached
constexpr auto RELAY_AFTER_REFUSAL = std::chrono::seconds(60);  // one that refused our number
constexpr auto RELAY_RETRY_SOON = std::chrono::seconds(2);      // a link that dropped
// Bytes that carry no codes (heartbeats, acknowledges) are read no faster than this, so a flood
// of them costs next to nothing; a line's own traffic is a few hundred bytes a second.
constexpr auto READ_WINDOW = std::chrono::milliseconds(100);
constexpr std::size_t READ_BUDGET = 1600;     // bytes a window

std::string plural(std::size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }
// A time-out the call gives as digits.
std::string seconds(const std::string& digits) { return plural(std::size_t(std::strtoul(digits.c_str(), nullptr, 10)), "second"); }

// Closes at once, with a reset when the far end has not taken all we sent: its socket is gone
// whatever the far end does.
void closeNow(int fd) {
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd);
}

// One i-Telex connection at a time, with its call, as the line's transport. The call (packets,
// acknowledges, held codes) is kept under mutex_: the machine thread sends the station's codes
// and the operator's key into it, the reader thread what comes from the far end and the ticks.
// How the connection comes about: a call to a host, a call to a number looked up in the
// directory, callers on a port of ours, or callers through a centralex relay.
enum class Reach { Host, Number, Listen, Relay };

class CallConnection final : public LineTransport {
public:
    CallConnection(Reach reach, std::string host, uint16_t port, uint8_t extension, int listenFd, ItelexOptions options)
        : reach_(reach),
          listening_(reach == Reach::Listen || reach == Reach::Relay),
          host_(std::move(host)),
          port_(port),
          extension_(extension),
          listenFd_(listenFd),
          options_(std::move(options)) {}
    ~CallConnection() override {
        registration_.reset();
        dropPeer();
        closeLingering();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    Echo echo() const override { return Echo::ByTransport; }

    // --- Machine thread ---

    void start(LineSink& sink) override {
        sink_ = &sink;
        if (reach_ == Reach::Listen && options_.number && options_.pin)
            registration_ = std::make_unique<Registration>(options_.directory, *options_.number, *options_.pin, port_,
                                                           [&sink](std::string text) { sink.notice(std::move(text)); });
        if (listening_) return;
        {
            std::lock_guard lock(mutex_);
            dialWanted_ = dialing_ = true;
        }
        sink.report("i-Telex: calling " + target());
    }

    // With no call up nothing carries the station's codes: they are not echoed, so the screen
    // does not show them as sent, and the operator hears so once.
    void send(uint8_t code) override {
        Call::Output out;
    Whose whose;
        bool unsent = false;
        {
            std::lock_guard lock(mutex_);
            if (callUp()) call_->send(code, out);
            else unsent = !toldNoCall_ && (toldNoCall_ = true);
            whose = take(out);
        }
        act(out, whose, true);
        if (unsent) sink_->report("i-Telex: no call is up: what is typed now is not sent");
    }

    bool askWhoAreYou() {
        return toCall([](Call& call, Call::Output& out) { call.askWhoAreYou(out); });
    }
    bool sendAnswerback() {
        return toCall([](Call& call, Call::Output& out) { call.sendAnswerback(out); });
    }

    void printed(uint64_t tag) override {
        std::lock_guard lock(mutex_);
        if (callUp() && tag == connection_) call_->printed();
    }

    void stopping() override {
        stopping_ = true;
        registration_.reset();  // its thread says nothing more once the machine goes
        endCall(false);  // the machine stops: the far end hears the end of the call
    }

    std::string callKeyAction() const override {
        std::lock_guard lock(mutex_);
        if (callUp()) return "end the call";
        if (!listening_ && !dialing_) return "call again";
        return {};
    }

    void pressCallKey() override {
        if (!sink_) return;
        if (endCall(true)) return;
        {
            std::lock_guard lock(mutex_);
            if (listening_ || dialing_) return;
            dialing_ = dialWanted_ = true;
        }
        sink_->report("i-Telex: calling " + target());
        sink_->wake();
    }

    // --- Reader thread ---

    void prepare(LineWait& wait, std::size_t room) override;
    void service(const LineWait& wait, std::size_t room) override;
    void finish() override;

private:
    bool callUp() const { return call_ && call_->state() != Call::State::Ended; }  // with mutex_ held
    std::string target() const {
        return reach_ == Reach::Number ? "number " + host_ + " (looking it up in the directory)" : hostPort(host_, port_);
    }

    // Machine thread: the operator's key into the call that is up.
    template <class Fn> bool toCall(Fn fn) {
        return sink_ && withCall(fn, true);
    }

    // Runs `fn` on the call that is up, with mutex_ held, and acts on what it said; `onMachine`
    // says which thread. False when no call is up.
    template <class Fn> bool withCall(Fn fn, bool onMachine) {
        Call::Output out;
    Whose whose;
        {
            std::lock_guard lock(mutex_);
            if (!callUp()) return false;
            fn(*call_, out);
            whose = take(out);
        }
        act(out, whose, onMachine);
        if (!onMachine) flushOutbox();
        return true;
    }

    // Ends the call that is up (true), said to the operator when `say`.
    bool endCall(bool say) {
        std::string who;
        const bool ended = withCall(
            [&](Call& call, Call::Output& out) {
                call.end(out);
                who = farEnd_;
            },
            true);
        if (!ended) return false;
        if (say)
            sink_->report("i-Telex: call with " + who + " ended" +
                          (listening_ ? "; waiting for the next call on port " + std::to_string(port_) : ""));
        return true;
    }

    // Whose output it is: the connection its codes belong to, and the far end's name.
    struct Whose {
        uint64_t connection;
        std::string farEnd;
        std::string dialled;  // the extension a caller dialled
        FarCode code = FarCode::Ita2;
    };

    // With mutex_ held: the bytes for the far end go to the outbox; a far end that owes us more
    // than the limit reads nothing and is gone.
    Whose take(Call::Output& out) {
        outbox_ += out.toPeer;
        out.toPeer.clear();
        if (outbox_.size() > OUTBOX_LIMIT && callUp()) call_->connectionClosed(out);
        if (out.hangUp && !hangUp_) {
            hangUp_ = true;
            closeBy_ = Clock::now() + HANG_UP_FLUSH;
        }
        out.hangUp = false;
        if (call_) return {connection_, farEnd_, call_->dialled(), call_->farCode()};
        return {connection_, farEnd_};
    }

    // Without the lock: codes to the station, echoes, notices; `onMachine` says which thread.
    void act(const Call::Output& out, const Whose& whose, bool onMachine) {
        if (!out.toStation.empty()) sink_->received(out.toStation.data(), out.toStation.size(), whose.connection);
        if (!out.echoes.empty()) {
            if (onMachine) {
                for (uint8_t code : out.echoes) sink_->echo(code);
            } else {
                sink_->toMachine([sink = sink_, echoes = out.echoes] {
                    for (uint8_t code : echoes) sink->echo(code);
                });
            }
        }
        for (const auto& event : out.events) {
            const std::string text = tell(event, whose, out.unsent);
            if (onMachine) sink_->report(text);
            else sink_->notice(text);
        }
        if (onMachine) sink_->wake();  // there may be bytes to send or a connection to close
    }

    std::string tell(const Call::Event& event, const Whose& whose, std::size_t unsent) const;

    void flushOutbox();
    void hangUpIfDone();
    void connectRelay();
    void relayOutput(CentralexLink::Output& out);
    void dial();
    void tick();
    void readPeer(std::size_t room);
    void peerClosed();
    void answerCaller();
    void connected(int fd, const std::string& who);
    void serviceLingering(const LineWait& wait);
    bool peerHungUpWithNothingLeft() const;
    bool endedWithBytesLeft() const {
        std::lock_guard lock(mutex_);
        return hangUp_ && !callUp();
    }
    void lingerClose(int fd);
    void dropPeer() {
        if (peerFd_ >= 0) ::close(peerFd_);
        peerFd_ = -1;
    }
    void closeLingering() {
        for (const auto& l : lingering_) closeNow(l.fd);
        lingering_.clear();
    }

    const Reach reach_;
    const bool listening_;
    const std::string host_;  // Number: the number
    const uint16_t port_;
    const uint8_t extension_;
    const int listenFd_;
    const ItelexOptions options_;
    // The station's side of the code, kept from call to call (its receiver's register).
    const std::shared_ptr<CodeTranslator> codes_ = std::make_shared<CodeTranslator>();
    std::unique_ptr<Registration> registration_;
    LineSink* sink_ = nullptr;
    std::atomic<bool> stopping_{false};

    // Shared between the threads.
    mutable std::mutex mutex_;
    std::optional<Call> call_;
    uint64_t connection_ = 0;  // the connection the call belongs to
    std::string farEnd_;       // who is at the other end, for the operator
    std::string outbox_;       // bytes for the far end of this connection
    bool hangUp_ = false;      // close the connection once the outbox is out, or at closeBy_
    Clock::time_point closeBy_{};
    bool dialWanted_ = false;
    bool dialing_ = false;
    bool toldNoCall_ = false;   // the operator knows that typing goes nowhere now
    bool plainText_ = false;    // the number looked up is a text station
    uint8_t dialledExtension_ = 0;  // the extension the directory gave

    // Reader thread only.
    std::optional<CentralexLink> link_;  // Relay: the link while it waits for a call
    Clock::time_point relayAgainAt_{};
    int peerFd_ = -1;
    Clock::time_point nextTick_{};
    Clock::time_point windowEnd_{};
    std::size_t readInWindow_ = 0;
    AcceptPause pause_;
    std::size_t listenAt_ = SIZE_MAX, peerAt_ = SIZE_MAX, lingerAt_ = SIZE_MAX;
    struct Lingering {
        int fd;
        Clock::time_point until;
    };
    std::deque<Lingering> lingering_;  // closed on our side, read out so that the last bytes arrive
};

std::string CallConnection::tell(const Call::Event& event, const Whose& whose, std::size_t unsent) const {
    using Kind = Call::Event::Kind;
    const std::string& farEnd = whose.farEnd;
    std::string text = "i-Telex: ";
    bool ended = true;
    switch (event.kind) {
    case Kind::Connected:
        ended = false;
        text += (listening_ ? "call from " : "connected to ") + farEnd + " (" +
                (event.detail.empty() ? std::string("its software gave no name") : event.detail) + ")";
        if (!whose.dialled.empty()) text += ", extension " + whose.dialled + " dialled";
        text += whose.code == FarCode::Mtk2 ? "; the codes pass as they are (MTK-2)"
                                            : "; ITA2: Cyrillic goes out in Latin letters";
        break;
    case Kind::TextCaller:
        ended = false;
        text += "text call from " + farEnd + " (no i-Telex packets: plain text both ways)";
        break;
    case Kind::Rejected: text += farEnd + " rejected the call: " + event.detail; break;
    case Kind::EndedByFarEnd:
        text += farEnd + " ended the call" + (event.detail.empty() ? "" : " (\"" + event.detail + "\")");
        break;
    case Kind::Malformed: text += "malformed packet from " + farEnd + ": " + event.detail + "; call rejected"; break;
    case Kind::Lost: text += "connection to " + farEnd + " lost"; break;
    case Kind::Silent: text += "nothing heard from " + farEnd + " for " + seconds(event.detail) + "; call ended"; break;
    case Kind::OnlyHeartbeats:
        text += farEnd + " sent nothing but heartbeats for " + seconds(event.detail) + "; call ended";
        break;
    case Kind::Stalled:
        text += farEnd + " printed nothing while " + std::to_string(itelex::HOLD_LIMIT) + " codes waited; call ended";
        break;
    case Kind::WhoAreYou:
        ended = false;
        text += farEnd + " asked who we are; the answerback went out: " + options_.call.answerback;
        break;
    }
    if (ended && unsent > 0) text += "; " + plural(unsent, "code") + " not sent";
    if (ended && reach_ == Reach::Listen) text += "; waiting for the next call on port " + std::to_string(port_);
    if (ended && reach_ == Reach::Relay) text += "; waiting for the next call through the relay";
    return text;
}

// --- Reader thread ---

void CallConnection::prepare(LineWait& wait, std::size_t room) {
    bool dial, sending, hangingUp;
    Clock::time_point closeBy;
    {
        std::lock_guard lock(mutex_);
        dial = dialWanted_;
        sending = !outbox_.empty();
        hangingUp = hangUp_;
        closeBy = closeBy_;
    }
    listenAt_ = peerAt_ = SIZE_MAX;
    if (dial) wait.within(0);
    if (listenFd_ >= 0) {
        if (pause_.paused()) wait.within(pause_.msLeft());
        else listenAt_ = wait.add(listenFd_, POLLIN);
    }
    if (peerFd_ >= 0) {
        // The connection is read only while the driver has room for its codes (a byte may make
        // two codes of text), and within the byte budget.
        const bool budgetLeft = Clock::now() >= windowEnd_ || readInWindow_ < READ_BUDGET;
        if (!budgetLeft) wait.within(msUntil(windowEnd_));
        const short events = short((room > 0 && budgetLeft ? POLLIN : 0) | (sending ? POLLOUT : 0));
        if (events) peerAt_ = wait.add(peerFd_, events);
        wait.within(msUntil(nextTick_));
        if (hangingUp) wait.within(sending ? msUntil(closeBy) : 0);
    }
    if (reach_ == Reach::Relay && peerFd_ < 0) wait.within(msUntil(relayAgainAt_));
    lingerAt_ = wait.fds.size();
    for (const auto& l : lingering_) {
        wait.add(l.fd, POLLIN);
        wait.within(msUntil(l.until));
    }
}

void CallConnection::service(const LineWait& wait, std::size_t room) {
    flushOutbox();
    hangUpIfDone();
    {
        std::unique_lock lock(mutex_);
        if (dialWanted_ && !listening_) {
            lock.unlock();
            dial();
            return;
        }
    }
    if (reach_ == Reach::Relay && peerFd_ < 0 && !stopping_ && Clock::now() >= relayAgainAt_) connectRelay();
    if (peerFd_ >= 0 && Clock::now() >= nextTick_) tick();
    serviceLingering(wait);
    if (peerFd_ >= 0 && (wait.revents(peerAt_) & (POLLIN | POLLHUP | POLLERR)) && room > 0) readPeer(room);
    if (listenAt_ != SIZE_MAX && wait.revents(listenAt_)) answerCaller();
}

void CallConnection::finish() {
    // The machine is going: what it said last goes out, within a short while.
    const auto until = Clock::now() + std::chrono::milliseconds(FINAL_FLUSH_MS);
    while (peerFd_ >= 0 && Clock::now() < until) {
        {
            std::lock_guard lock(mutex_);
            if (outbox_.empty()) break;
        }
        pollfd out{peerFd_, POLLOUT, 0};
        ::poll(&out, 1, 100);
        flushOutbox();
    }
    if (peerFd_ >= 0) ::shutdown(peerFd_, SHUT_WR);
    dropPeer();
    closeLingering();
}

void CallConnection::flushOutbox() {
    if (peerFd_ < 0) return;
    bool broken = false;
    {
        std::lock_guard lock(mutex_);
        while (!outbox_.empty()) {
            const ssize_t n = ::send(peerFd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                outbox_.clear();
                broken = true;
                break;
            }
            outbox_.erase(0, std::size_t(n));
        }
    }
    if (broken) peerClosed();
}

// An ended call's connection is closed once its last bytes are out, or after a short while
// whatever the far end does.
void CallConnection::hangUpIfDone() {
    {
        std::lock_guard lock(mutex_);
        if (!hangUp_) return;
        if (peerFd_ >= 0 && !outbox_.empty() && Clock::now() < closeBy_) return;
        hangUp_ = false;
        outbox_.clear();
    }
    if (peerFd_ >= 0) lingerClose(peerFd_);
    peerFd_ = -1;
}

void CallConnection::dial() {
    // The machine asks for a call only when none is up: a connection still open here is one
    // whose call has ended before its close was read.
    if (peerFd_ >= 0) lingerClose(peerFd_);
    peerFd_ = -1;
    {
        std::lock_guard lock(mutex_);
        dialWanted_ = false;
    }
    std::string host = host_;
    uint16_t port = port_;
    uint8_t extension = extension_;
    bool plainText = false;
    if (reach_ == Reach::Number) {
        const LookupResult found = lookUp(options_.directory, parseNumber(host_).value_or(0), DIRECTORY_TIMEOUT_MS,
                                          Interrupt{sink_->wakeFd(), [this] { return stopping_.load(); }});
        if (stopping_) return;
        if (!found.entry) {
            {
                std::lock_guard lock(mutex_);
                dialing_ = false;
            }
            sink_->notice("i-Telex: " + found.error);
            return;
        }
        host = found.entry->host;
        port = found.entry->port;
        extension = found.entry->extension;
        plainText = found.entry->plainText();
        sink_->notice("i-Telex: the directory has " + host_ + " as \"" + found.entry->name + "\" at " +
                      hostPort(host, port) + (plainText ? ", a text station" : ""));
    }
    const host::lines::Connection dialled =
        connectTo(host, port, sink_->wakeFd(), CONNECT_TIMEOUT_MS, SOCKETS, [this] { return stopping_.load(); });
    if (dialled.fd >= 0) {
        {
            std::lock_guard lock(mutex_);
            plainText_ = plainText;
            dialledExtension_ = extension;
        }
        return connected(dialled.fd, hostPort(host, port));
    }
    if (dialled.why.empty()) {
        std::lock_guard lock(mutex_);
        dialWanted_ = !stopping_;  // woken while dialling: go on after the wake-up
        return;
    }
    {
        std::lock_guard lock(mutex_);
        dialing_ = false;
    }
    sink_->notice("i-Telex: cannot reach " + hostPort(host, port) + " (" + dialled.why + ")");
}

void CallConnection::connected(int fd, const std::string& who) {
    peerFd_ = fd;
    nextTick_ = Clock::now() + TICK;
    Call::Output out;
    Whose whose;
    {
        std::lock_guard lock(mutex_);
        dialing_ = false;
        ++connection_;
        outbox_.clear();
        hangUp_ = false;
        farEnd_ = who;
        toldNoCall_ = false;
        CallSettings settings = options_.call;
        settings.plainText = plainText_ && !listening_;
        call_.emplace(listening_ ? Call::Role::Answerer : Call::Role::Caller,
                      reach_ == Reach::Number ? dialledExtension_ : extension_, settings, codes_);
        call_->start(out);
        whose = take(out);
    }
    act(out, whose, false);
    flushOutbox();
}

void CallConnection::tick() {
    nextTick_ = Clock::now() + TICK;
    if (link_) {
        CentralexLink::Output out;
        link_->tick(out);
        return relayOutput(out);
    }
    withCall([](Call& call, Call::Output& out) { call.tick(out); }, false);
}

void CallConnection::readPeer(std::size_t room) {
    const auto now = Clock::now();
    if (now >= windowEnd_) {
        windowEnd_ = now + READ_WINDOW;
        readInWindow_ = 0;
    }
    const std::size_t want = std::min({READ_CHUNK, std::max<std::size_t>(1, room / 2), READ_BUDGET - readInWindow_});
    uint8_t buffer[READ_CHUNK];
    const ssize_t n = ::recv(peerFd_, buffer, want, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return peerClosed();
    readInWindow_ += std::size_t(n);
    if (link_) {
        CentralexLink::Output out;
        link_->received(buffer, std::size_t(n), out);
        return relayOutput(out);
    }
    withCall([&](Call& call, Call::Output& out) { call.received(buffer, std::size_t(n), out); }, false);
}

void CallConnection::peerClosed() {
    dropPeer();
    if (link_) {
        CentralexLink::Output out;
        link_->connectionClosed(out);
        return relayOutput(out);
    }
    Call::Output out;
    Whose whose;
    {
        std::lock_guard lock(mutex_);
        hangUp_ = false;
        outbox_.clear();
        if (!callUp()) return;
        call_->connectionClosed(out);
        whose = take(out);
        hangUp_ = false;  // nothing is left to close
    }
    act(out, whose, false);
}

// Behind a router: one connection to the relay, on which the next call arrives.
void CallConnection::connectRelay() {
    const std::string relay = hostPort(host_, port_);
    const host::lines::Connection c =
        connectTo(host_, port_, sink_->wakeFd(), CONNECT_TIMEOUT_MS, SOCKETS, [this] { return stopping_.load(); });
    if (c.fd < 0) {
        relayAgainAt_ = Clock::now() + RELAY_RETRY;
        if (!c.why.empty())
            sink_->notice("i-Telex: cannot reach the centralex relay " + relay + " (" + c.why + "); trying again in " +
                          std::to_string(RELAY_RETRY.count()) + " seconds");
        return;
    }
    peerFd_ = c.fd;
    nextTick_ = Clock::now() + TICK;
    link_.emplace(options_.number.value_or(0), options_.pin.value_or(0));
    CentralexLink::Output out;
    link_->start(out);
    relayOutput(out);
}

void CallConnection::relayOutput(CentralexLink::Output& out) {
    using Kind = CentralexLink::Event::Kind;
    const std::string relay = "the centralex relay " + hostPort(host_, port_);
    const std::string number = std::to_string(options_.number.value_or(0));
    {
        std::lock_guard lock(mutex_);
        outbox_ += out.toRelay;
    }
    flushOutbox();
    for (const auto& event : out.events) {
        switch (event.kind) {
        case Kind::Confirmed: sink_->notice("i-Telex: " + relay + " has number " + number + "; waiting for calls through it"); break;
        case Kind::Refused:
            relayAgainAt_ = Clock::now() + RELAY_AFTER_REFUSAL;
            sink_->notice("i-Telex: " + relay + " refused number " + number + ": " + event.detail + "; trying again in " +
                          std::to_string(RELAY_AFTER_REFUSAL.count()) + " seconds");
            break;
        case Kind::Silent:
            sink_->notice("i-Telex: nothing heard from " + relay + " for " + seconds(event.detail) + "; connecting again");
            break;
        case Kind::Closed: sink_->notice("i-Telex: " + relay + " closed the link; connecting again"); break;
        case Kind::Call: {
            // The relay's connection now carries an ordinary call: the caller's version and dial first.
            const int fd = peerFd_;
            link_.reset();
            connected(fd, "a caller through " + relay);
            if (!out.forCall.empty()) {
                const auto* bytes = reinterpret_cast<const uint8_t*>(out.forCall.data());
                withCall([&](Call& call, Call::Output& callOut) { call.received(bytes, out.forCall.size(), callOut); },
                         false);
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

void CallConnection::answerCaller() {
    // A caller that has hung up, and whose codes have all been taken, is no longer busy; nor is
    // a call that has ended while its last bytes wait for a far end that does not read them.
    if (peerFd_ >= 0 && peerHungUpWithNothingLeft()) peerClosed();
    if (peerFd_ >= 0 && endedWithBytesLeft()) {
        lingerClose(peerFd_);
        peerFd_ = -1;
    }
    std::string who;
    const int fd = host::lines::acceptCaller(listenFd_, SOCKETS, who);
    if (fd < 0) {
        if (pause_.failed(errno) && pause_.firstInARow())
            sink_->notice("i-Telex: no file descriptor left to answer a call; trying again every second");
        return;
    }
    pause_.succeeded();
    if (peerFd_ < 0) return connected(fd, who);
    std::string reject;
    itelex::appendReject(reject, "occ");
    (void)::send(fd, reject.data(), reject.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    lingerClose(fd);
    // Said from this side: the caller was told we are busy ("occ"); the call that is up goes on.
    sink_->notice("i-Telex: a second call, from " + who + ", was turned away as busy (occ); the call goes on");
}

// Reads the lingering sockets out; closes those that are done or overdue.
void CallConnection::serviceLingering(const LineWait& wait) {
    const auto now = Clock::now();
    for (std::size_t i = lingering_.size(); i-- > 0;) {
        bool done = now >= lingering_[i].until;
        if (wait.revents(lingerAt_ + i)) {
            char discard[256];
            const ssize_t n = ::recv(lingering_[i].fd, discard, sizeof discard, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) done = true;
        }
        if (done) {
            closeNow(lingering_[i].fd);
            lingering_.erase(lingering_.begin() + std::ptrdiff_t(i));
        }
    }
    lingerAt_ = SIZE_MAX;  // the places are those of this wait only
}

bool CallConnection::peerHungUpWithNothingLeft() const {
    char byte;
    const ssize_t n = ::recv(peerFd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Our side is done: the far end reads what we sent before it sees the end of the connection.
// Closing at once while its bytes are still unread would reset the connection and could lose
// our last packet on the way.
void CallConnection::lingerClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    if (lingering_.size() >= LINGER_MAX) {
        closeNow(fd);
        return;
    }
    lingering_.push_back({fd, Clock::now() + LINGER});
}

}  // namespace

std::shared_ptr<ItelexLine> ItelexLine::listen(const std::string& address, uint16_t port, const ItelexOptions& options,
                                               std::string& error) {
    const std::string host = address.empty() ? "127.0.0.1" : address;
    uint16_t bound = 0;
    const int fd = listenOn(host, port, LISTEN_BACKLOG, SOCKETS, bound, error);
    if (fd < 0) return nullptr;
    return std::shared_ptr<ItelexLine>(
        new ItelexLine(std::make_unique<CallConnection>(Reach::Listen, host, bound, 0, fd, options), bound));
}

std::shared_ptr<ItelexLine> ItelexLine::call(const std::string& host, uint16_t port, const std::string& extension,
                                             const ItelexOptions& options, std::string& error) {
    const auto dial = itelex::extensionByte(extension);
    if (host.empty() || port == 0 || !dial) {
        error = "an i-Telex call needs a host, a port from 1 to 65535 and an extension of one or two digits: "
                "itelex:HOST[:PORT][/EXT]";
        return nullptr;
    }
    return std::shared_ptr<ItelexLine>(
        new ItelexLine(std::make_unique<CallConnection>(Reach::Host, host, port, *dial, -1, options), port));
}

std::shared_ptr<ItelexLine> ItelexLine::callNumber(uint32_t number, const ItelexOptions& options, std::string& error) {
    if (options.directory.empty()) {
        error = "an i-Telex call to a number needs a directory server (--itelex-directory)";
        return nullptr;
    }
    return std::shared_ptr<ItelexLine>(
        new ItelexLine(std::make_unique<CallConnection>(Reach::Number, std::to_string(number), 0, 0, -1, options), 0));
}

std::shared_ptr<ItelexLine> ItelexLine::relay(const std::string& host, uint16_t port, const ItelexOptions& options,
                                              std::string& error) {
    if (host.empty() || port == 0 || !options.number || !options.pin) {
        error = "a centralex line needs the relay's host and the station's --itelex-number and --itelex-pin "
                "(or --itelex-pin-file)";
        return nullptr;
    }
    return std::shared_ptr<ItelexLine>(
        new ItelexLine(std::make_unique<CallConnection>(Reach::Relay, host, port, 0, -1, options), port));
}

bool ItelexLine::askWhoAreYou() { return static_cast<CallConnection&>(transport()).askWhoAreYou(); }
bool ItelexLine::sendAnswerback() { return static_cast<CallConnection&>(transport()).sendAnswerback(); }

}  // namespace host::itelex
