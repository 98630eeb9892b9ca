#include "host/lines/itelex/itelex_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "host/lines/itelex/itelex_call.h"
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
// Bytes that carry no codes (heartbeats, acknowledges) are read no faster than this, so a flood
// of them costs next to nothing; a line's own traffic is a few hundred bytes a second.
constexpr auto READ_WINDOW = std::chrono::milliseconds(100);
constexpr std::size_t READ_BUDGET = 1600;     // bytes a window

std::string plural(std::size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

int msUntil(Clock::time_point when) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return left > 0 ? int(left) + 1 : 0;
}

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
class CallConnection final : public LineTransport {
public:
    CallConnection(bool listening, std::string host, uint16_t port, uint8_t extension, int listenFd)
        : listening_(listening), host_(std::move(host)), port_(port), extension_(extension), listenFd_(listenFd) {}
    ~CallConnection() override {
        dropPeer();
        closeLingering();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    Echo echo() const override { return Echo::ByTransport; }

    // --- Machine thread ---

    void start(LineSink& sink) override {
        sink_ = &sink;
        if (listening_) return;
        {
            std::lock_guard lock(mutex_);
            dialWanted_ = dialing_ = true;
        }
        sink.report("i-Telex: calling " + hostPort(host_, port_));
    }

    void send(uint8_t code) override {
        Call::Output out;
        Whose whose;
        {
            std::lock_guard lock(mutex_);
            if (callUp()) call_->send(code, out);
            else out.echoes.push_back(code);  // no call: the local loop still echoes
            whose = take(out);
        }
        act(out, whose, true);
    }

    void printed(uint64_t tag) override {
        std::lock_guard lock(mutex_);
        if (callUp() && tag == connection_) call_->printed();
    }

    void stopping() override {
        stopping_ = true;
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
        sink_->report("i-Telex: calling " + hostPort(host_, port_));
        sink_->wake();
    }

    // --- Reader thread ---

    void prepare(LineWait& wait, std::size_t room) override;
    void service(const LineWait& wait, std::size_t room) override;
    void finish() override;

private:
    bool callUp() const { return call_ && call_->state() != Call::State::Ended; }  // with mutex_ held

    // Ends the call that is up (true), said to the operator when `say`.
    bool endCall(bool say) {
        Call::Output out;
        Whose whose;
        std::string who;
        {
            std::lock_guard lock(mutex_);
            if (!callUp()) return false;
            call_->end(out);
            whose = take(out);
            who = farEnd_;
        }
        act(out, whose, true);
        if (say)
            sink_->report("i-Telex: call with " + who + " ended" +
                          (listening_ ? "; waiting for the next call on port " + std::to_string(port_) : ""));
        return true;
    }

    // Whose output it is: the connection its codes belong to, and the far end's name.
    struct Whose {
        uint64_t connection;
        std::string farEnd;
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
            const std::string text = tell(event, whose.farEnd, out.unsent);
            if (onMachine) sink_->report(text);
            else sink_->notice(text);
        }
        if (onMachine) sink_->wake();  // there may be bytes to send or a connection to close
    }

    std::string tell(const Call::Event& event, const std::string& farEnd, std::size_t unsent) const;

    void flushOutbox();
    void hangUpIfDone();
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

    const bool listening_;
    const std::string host_;
    const uint16_t port_;
    const uint8_t extension_;
    const int listenFd_;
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

    // Reader thread only.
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

std::string CallConnection::tell(const Call::Event& event, const std::string& farEnd, std::size_t unsent) const {
    using Kind = Call::Event::Kind;
    std::string text = "i-Telex: ";
    bool ended = true;
    switch (event.kind) {
    case Kind::Connected:
        ended = false;
        text += (listening_ ? "call from " : "connected to ") + farEnd + " (" +
                (event.detail.empty() ? std::string("its software gave no name") : event.detail) + ")";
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
    case Kind::Silent:
        text += "nothing heard from " + farEnd + " for " + std::to_string(itelex::SILENCE_LIMIT_SECONDS) +
                " seconds; call ended";
        break;
    case Kind::Stalled:
        text += farEnd + " printed nothing while " + std::to_string(itelex::HOLD_LIMIT) + " codes waited; call ended";
        break;
    }
    if (ended && unsent > 0) text += "; " + plural(unsent, "code") + " not sent";
    if (ended && listening_) text += "; waiting for the next call on port " + std::to_string(port_);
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
    const host::lines::Connection dialled =
        connectTo(host_, port_, sink_->wakeFd(), CONNECT_TIMEOUT_MS, SOCKETS, [this] { return stopping_.load(); });
    if (dialled.fd >= 0) return connected(dialled.fd, hostPort(host_, port_));
    if (dialled.why.empty()) {
        std::lock_guard lock(mutex_);
        dialWanted_ = !stopping_;  // woken while dialling: go on after the wake-up
        return;
    }
    {
        std::lock_guard lock(mutex_);
        dialing_ = false;
    }
    sink_->notice("i-Telex: cannot reach " + hostPort(host_, port_) + " (" + dialled.why + ")");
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
        call_.emplace(listening_ ? Call::Role::Answerer : Call::Role::Caller, extension_);
        call_->start(out);
        whose = take(out);
    }
    act(out, whose, false);
    flushOutbox();
}

void CallConnection::tick() {
    nextTick_ = Clock::now() + TICK;
    Call::Output out;
        Whose whose;
    {
        std::lock_guard lock(mutex_);
        if (!callUp()) return;
        call_->tick(out);
        whose = take(out);
    }
    act(out, whose, false);
    flushOutbox();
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
    Call::Output out;
        Whose whose;
    {
        std::lock_guard lock(mutex_);
        if (!callUp()) return;
        call_->received(buffer, std::size_t(n), out);
        whose = take(out);
    }
    act(out, whose, false);
    flushOutbox();
}

void CallConnection::peerClosed() {
    dropPeer();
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

std::shared_ptr<ItelexLine> ItelexLine::listen(const std::string& address, uint16_t port, std::string& error) {
    const std::string host = address.empty() ? "127.0.0.1" : address;
    uint16_t bound = 0;
    const int fd = listenOn(host, port, LISTEN_BACKLOG, SOCKETS, bound, error);
    if (fd < 0) return nullptr;
    return std::shared_ptr<ItelexLine>(new ItelexLine(std::make_unique<CallConnection>(true, host, bound, 0, fd), bound));
}

std::shared_ptr<ItelexLine> ItelexLine::call(const std::string& host, uint16_t port, const std::string& extension,
                                             std::string& error) {
    const auto dial = itelex::extensionByte(extension);
    if (host.empty() || port == 0 || !dial) {
        error = "an i-Telex call needs a host, a port from 1 to 65535 and an extension of one or two digits: "
                "itelex:HOST[:PORT][/EXT]";
        return nullptr;
    }
    return std::shared_ptr<ItelexLine>(new ItelexLine(std::make_unique<CallConnection>(false, host, port, *dial, -1), port));
}

}  // namespace host::itelex
