#include "host/lines/itelex/itelex_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "host/lines/tcp_socket.h"

namespace host::itelex {

// The call runs on the sockets of the TCP line.
using namespace host::lines;
namespace {

using Clock = std::chrono::steady_clock;
using itelex::Call;

constexpr int CONNECT_TIMEOUT_MS = 5000;
constexpr int LISTEN_BACKLOG = 4;
constexpr SocketOptions SOCKETS{};  // non-blocking, with the kernel's own buffers
constexpr auto TICK = std::chrono::seconds(1);
constexpr auto LINGER = std::chrono::seconds(2);
constexpr std::size_t LINGER_MAX = 8;         // sockets read out at once; more are closed at once
constexpr std::size_t READ_CHUNK = 64;        // bytes taken from the connection at a time
constexpr std::size_t READ_WHEN_BELOW = 8;    // far-end codes waiting for the adapter
constexpr std::size_t OUTBOX_LIMIT = 65536;   // bytes a far end that reads nothing may owe us
constexpr int FINAL_FLUSH_MS = 1000;

std::string plural(std::size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

}  // namespace

ItelexLine::ItelexLine(bool listening, std::string host, uint16_t port, uint8_t extension)
    : listening_(listening), host_(std::move(host)), port_(port), extension_(extension) {}

std::shared_ptr<ItelexLine> ItelexLine::listen(const std::string& address, uint16_t port, std::string& error) {
    std::shared_ptr<ItelexLine> line(new ItelexLine(true, address.empty() ? "127.0.0.1" : address, port, 0));
    line->listenFd_ = listenOn(line->host_, port, LISTEN_BACKLOG, SOCKETS, line->port_, error);
    if (line->listenFd_ < 0) return nullptr;
    return line;
}

std::shared_ptr<ItelexLine> ItelexLine::call(const std::string& host, uint16_t port, const std::string& extension,
                                             std::string& error) {
    const auto dial = itelex::extensionByte(extension);
    if (host.empty() || port == 0 || !dial) {
        error = "an i-Telex call needs a host, a port from 1 to 65535 and an extension of one or two digits: "
                "itelex:HOST[:PORT][/EXT]";
        return nullptr;
    }
    return std::shared_ptr<ItelexLine>(new ItelexLine(false, host, port, *dial));
}

ItelexLine::~ItelexLine() {
    detach();
    if (listenFd_ >= 0) ::close(listenFd_);
}

// --- Machine thread ---

void ItelexLine::attach(machine::Edge& edge) {
    if (edge_) return;
    edge_ = &edge;
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        report("i-Telex: cannot start the connection thread");
        return;
    }
    if (!listening_) {
        dialWanted_ = true;
        dialing_ = true;
        report("i-Telex: calling " + hostPort(host_, port_));
    }
    thread_ = std::thread([this] { run(); });
}

void ItelexLine::detach() {
    if (thread_.joinable()) {
        if (callUp()) {
            Call::Output out;
            call_->end(out);  // the machine stops: the far end hears the end of the call
            apply(out);
        }
        {
            std::lock_guard lock(mutex_);
            stopWanted_ = true;
        }
        wake();
        thread_.join();
    }
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    delivery_.cancel();
    edge_ = nullptr;
}

void ItelexLine::configure(const machine::LineFrame& frame) {
    if (const uint64_t ns = frame.characterNs(); ns > 0) characterNs_ = ns;
}

void ItelexLine::transmit(uint8_t code) {
    code &= 0x1F;
    if (!callUp()) {
        deliver(code, false);  // no call: the local loop still echoes
        return;
    }
    Call::Output out;
    call_->send(code, out);
    apply(out);
}

std::string ItelexLine::callKeyAction() const {
    if (callUp()) return "end the call";
    if (!listening_ && !dialing_) return "call again";
    return {};
}

void ItelexLine::pressCallKey() {
    if (!edge_) return;
    if (callUp()) {
        Call::Output out;
        call_->end(out);
        apply(out);
        report("i-Telex: call with " + farEnd_ + " ended" +
               (listening_ ? "; waiting for the next call on port " + std::to_string(port_) : ""));
        return;
    }
    if (listening_ || dialing_) return;
    dialing_ = true;
    report("i-Telex: calling " + hostPort(host_, port_));
    {
        std::lock_guard lock(mutex_);
        dialWanted_ = true;
    }
    wake();
}

void ItelexLine::connected(uint64_t connection, const std::string& who) {
    dialing_ = false;
    call_.emplace(listening_ ? Call::Role::Answerer : Call::Role::Caller, extension_);
    callConnection_ = connection;
    farEnd_ = who;
    Call::Output out;
    call_->start(out);
    apply(out);
}

void ItelexLine::bytesArrived(uint64_t connection, const std::string& bytes) {
    if (callUp() && connection == callConnection_) {
        Call::Output out;
        call_->received(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
        apply(out);
    }
    openInput();
}

void ItelexLine::closed(uint64_t connection) {
    if (!callUp() || connection != callConnection_) return;
    Call::Output out;
    call_->connectionClosed(out);
    apply(out);
}

void ItelexLine::dialFailed(const std::string& why) {
    dialing_ = false;
    report("i-Telex: cannot reach " + hostPort(host_, port_) + " (" + why + ")");
}

void ItelexLine::secondCallRefused(const std::string& who) {
    // Said from this side: the caller was told we are busy ("occ"); the call that is up goes on.
    report("i-Telex: a second call, from " + who + ", was turned away as busy (occ); the call goes on");
}

void ItelexLine::secondPassed(uint64_t connection) {
    if (!callUp() || connection != callConnection_) return;
    Call::Output out;
    call_->tick(out);
    apply(out);
}

void ItelexLine::apply(Call::Output& out) {
    if (!out.toPeer.empty()) {
        bool overflow;
        {
            std::lock_guard lock(mutex_);
            if (outboxConnection_ != callConnection_) {
                outbox_.clear();
                outboxConnection_ = callConnection_;
            }
            outbox_ += out.toPeer;
            overflow = outbox_.size() > OUTBOX_LIMIT;
        }
        if (overflow && callUp()) call_->connectionClosed(out);  // the far end reads nothing: it is gone
        wake();
    }
    for (uint8_t code : out.toStation) deliver(code, true);
    for (uint8_t code : out.echoes) deliver(code, false);
    for (const auto& event : out.events) tell(event, out.unsent);
    if (out.hangUp) {
        {
            std::lock_guard lock(mutex_);
            hangUpConnection_ = callConnection_;
        }
        wake();
    }
}

void ItelexLine::tell(const Call::Event& event, std::size_t unsent) {
    using Kind = Call::Event::Kind;
    std::string text = "i-Telex: ";
    bool ended = true;
    switch (event.kind) {
    case Kind::Connected:
        ended = false;
        text += (listening_ ? "call from " : "connected to ") + farEnd_ + " (" +
                (event.detail.empty() ? std::string("its software gave no name") : event.detail) + ")";
        break;
    case Kind::TextCaller:
        ended = false;
        text += "text call from " + farEnd_ + " (no i-Telex packets: plain text both ways)";
        break;
    case Kind::Rejected: text += farEnd_ + " rejected the call: " + event.detail; break;
    case Kind::EndedByFarEnd:
        text += farEnd_ + " ended the call" + (event.detail.empty() ? "" : " (\"" + event.detail + "\")");
        break;
    case Kind::Malformed: text += "malformed packet from " + farEnd_ + ": " + event.detail + "; call rejected"; break;
    case Kind::Lost: text += "connection to " + farEnd_ + " lost"; break;
    case Kind::Silent:
        text += "nothing heard from " + farEnd_ + " for " + std::to_string(itelex::SILENCE_LIMIT_SECONDS) +
                " seconds; call ended";
        break;
    case Kind::Stalled:
        text += farEnd_ + " printed nothing while " + std::to_string(itelex::HOLD_LIMIT) + " codes waited; call ended";
        break;
    }
    if (ended && unsent > 0) text += "; " + plural(unsent, "code") + " not sent";
    if (ended && listening_) text += "; waiting for the next call on port " + std::to_string(port_);
    report(text);
}

void ItelexLine::report(const std::string& message) {
    if (edge_) edge_->report(message);
}

// Far-end codes and echoes share the line, one code a character time.
void ItelexLine::deliver(uint8_t code, bool fromFarEnd) {
    if (!edge_) return;
    arrivals_.push_back({code, fromFarEnd, callConnection_});
    if (fromFarEnd) ++farCodesQueued_;
    if (delivery_.pending()) return;
    if (lineFreeNs_ <= edge_->nowNs()) deliverNext();
    else scheduleDelivery();
}

void ItelexLine::deliverNext() {
    if (!edge_ || arrivals_.empty()) return;
    const Arrival arrival = arrivals_.front();
    arrivals_.pop_front();
    lineFreeNs_ = edge_->nowNs() + characterNs_;
    edge_->receive(arrival.code);
    if (arrival.fromFarEnd) {
        --farCodesQueued_;
        if (callUp() && arrival.connection == callConnection_) call_->printed();
        if (inputWaitsForRoom_) openInput();
    }
    if (!arrivals_.empty() && !delivery_.pending()) scheduleDelivery();
}

void ItelexLine::scheduleDelivery() {
    delivery_ = edge_->schedule(lineFreeNs_, [this] { deliverNext(); });
}

// The connection is read only while few of its codes wait for the adapter: a fast far end is
// held back by TCP itself.
void ItelexLine::openInput() {
    inputWaitsForRoom_ = farCodesQueued_ >= READ_WHEN_BELOW;
    if (inputWaitsForRoom_) return;
    if (!inputRoom_.exchange(true)) wake();
}

void ItelexLine::wake() {
    const char byte = 1;
    if (wakePipe_[1] >= 0) (void)!::write(wakePipe_[1], &byte, 1);
}

template <class Fn>
void ItelexLine::postToMachine(Fn fn) {
    edge_->post([weak = weak_from_this(), fn = std::move(fn)] {
        if (auto self = weak.lock(); self && self->edge_) fn(*self);
    });
}

// --- Connection thread ---

void ItelexLine::run() {
    std::string pending;  // bytes taken from the outbox, not yet written
    auto nextTick = Clock::now() + TICK;
    while (true) {
        bool stop, dial, hangUp;
        {
            std::lock_guard lock(mutex_);
            stop = stopWanted_;
            dial = dialWanted_;
            dialWanted_ = false;
            hangUp = peerFd_ >= 0 && hangUpConnection_ == connection_;
            if (peerFd_ >= 0 && outboxConnection_ == connection_) pending += outbox_;
            outbox_.clear();
        }
        if (peerFd_ >= 0 && !flushOut(pending)) {
            dropPeer();
            const uint64_t connection = connection_;
            postToMachine([connection](ItelexLine& line) { line.closed(connection); });
        }
        if (stop) {
            // The machine is going: what it said last goes out, within a short while.
            const auto until = Clock::now() + std::chrono::milliseconds(FINAL_FLUSH_MS);
            while (peerFd_ >= 0 && !pending.empty() && Clock::now() < until) {
                pollfd out{peerFd_, POLLOUT, 0};
                ::poll(&out, 1, 100);
                if (!flushOut(pending)) break;
            }
            if (peerFd_ >= 0) ::shutdown(peerFd_, SHUT_WR);
            dropPeer();
            for (const auto& l : lingering_) ::close(l.fd);
            lingering_.clear();
            return;
        }
        if (hangUp && peerFd_ >= 0 && pending.empty()) {
            lingerClose(peerFd_);
            peerFd_ = -1;
        }
        if (dial && !listening_) {
            // The machine asks for a call only when none is up: a connection still open here is
            // one whose call has ended before its close was read. Without this the request
            // would be taken and lost.
            if (peerFd_ >= 0) {
                lingerClose(peerFd_);
                peerFd_ = -1;
            }
            const Connection dialled = connectTo(host_, port_, wakePipe_[0], CONNECT_TIMEOUT_MS, SOCKETS, [this] {
                std::lock_guard lock(mutex_);
                return stopWanted_;
            });
            const int fd = dialled.fd;
            const std::string& why = dialled.why;
            if (fd >= 0) {
                peerFd_ = fd;
                pending.clear();
                const uint64_t connection = ++connection_;
                const std::string who = hostPort(host_, port_);
                postToMachine([connection, who](ItelexLine& line) { line.connected(connection, who); });
            } else if (!why.empty()) {
                postToMachine([why](ItelexLine& line) { line.dialFailed(why); });
            } else {
                std::lock_guard lock(mutex_);
                dialWanted_ = !stopWanted_;  // woken while dialling: go on after the wake-up
            }
            continue;
        }

        std::vector<pollfd> fds{{wakePipe_[0], POLLIN, 0}};
        const std::size_t listenAt = fds.size();
        if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
        const std::size_t peerAt = fds.size();
        const short peerEvents = short((inputRoom_ ? POLLIN : 0) | (pending.empty() ? 0 : POLLOUT));
        if (peerFd_ >= 0 && peerEvents) fds.push_back({peerFd_, peerEvents, 0});
        const bool pollingPeer = fds.size() > peerAt;
        const std::size_t lingerAt = fds.size();
        for (const auto& l : lingering_) fds.push_back({l.fd, POLLIN, 0});

        auto now = Clock::now();
        auto until = nextTick;
        for (const auto& l : lingering_) until = std::min(until, l.until);
        const int timeoutMs = int(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1));
        if (::poll(fds.data(), nfds_t(fds.size()), timeoutMs) < 0 && errno != EINTR) return;

        now = Clock::now();
        if (now >= nextTick) {
            nextTick = now + TICK;
            if (peerFd_ >= 0) {
                const uint64_t connection = connection_;
                postToMachine([connection](ItelexLine& line) { line.secondPassed(connection); });
            }
        }
        if (fds[0].revents) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        // Read the lingering sockets out; close those that are done or overdue.
        for (std::size_t i = lingering_.size(); i-- > 0;) {
            bool done = now >= lingering_[i].until;
            if (fds[lingerAt + i].revents) {
                char discard[256];
                const ssize_t n = ::recv(lingering_[i].fd, discard, sizeof discard, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) done = true;
            }
            if (done) {
                ::close(lingering_[i].fd);
                lingering_.erase(lingering_.begin() + std::ptrdiff_t(i));
            }
        }
        if (pollingPeer && peerFd_ >= 0 && fds[peerAt].revents) readPeer();
        if (listenFd_ >= 0 && fds[listenAt].revents) {
            // A caller that has hung up, and whose codes have all been taken, is no longer busy:
            // look at its socket whether or not the adapter has room for more codes just now.
            if (peerFd_ >= 0 && inputRoom_) readPeer();
            if (peerFd_ >= 0 && peerHungUpWithNothingLeft()) {
                const uint64_t connection = connection_;
                dropPeer();
                postToMachine([connection](ItelexLine& line) { line.closed(connection); });
            }
            std::string who;
            const int fd = acceptCaller(listenFd_, SOCKETS, who);
            if (fd >= 0 && peerFd_ >= 0) {
                std::string reject;
                itelex::appendReject(reject, "occ");
                (void)::send(fd, reject.data(), reject.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                lingerClose(fd);
                postToMachine([who](ItelexLine& line) { line.secondCallRefused(who); });
            } else if (fd >= 0) {
                peerFd_ = fd;
                pending.clear();
                const uint64_t connection = ++connection_;
                postToMachine([connection, who](ItelexLine& line) { line.connected(connection, who); });
            }
        }
    }
}

void ItelexLine::readPeer() {
    if (!inputRoom_) return;  // the bytes wait in the socket until the adapter has room
    char buffer[READ_CHUNK];
    const ssize_t n = ::recv(peerFd_, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    const uint64_t connection = connection_;
    if (n <= 0) {
        dropPeer();
        postToMachine([connection](ItelexLine& line) { line.closed(connection); });
        return;
    }
    inputRoom_ = false;  // one chunk at a time: the machine says when it wants the next
    std::string bytes(buffer, std::size_t(n));
    postToMachine([connection, bytes = std::move(bytes)](ItelexLine& line) { line.bytesArrived(connection, bytes); });
}

bool ItelexLine::flushOut(std::string& pending) {
    while (!pending.empty()) {
        const ssize_t n = ::send(peerFd_, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) {
            pending.clear();
            return false;
        }
        pending.erase(0, std::size_t(n));
    }
    return true;
}

bool ItelexLine::peerHungUpWithNothingLeft() const {
    char byte;
    const ssize_t n = ::recv(peerFd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void ItelexLine::dropPeer() {
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
}

// Our side is done: the far end reads what we sent before it sees the end of the connection.
// Closing at once while its bytes are still unread would reset the connection and could lose
// our last packet on the way.
void ItelexLine::lingerClose(int fd) {
    ::shutdown(fd, SHUT_WR);
    if (lingering_.size() >= LINGER_MAX) {
        ::close(fd);
        return;
    }
    lingering_.push_back({fd, Clock::now() + LINGER});
}

}  // namespace host::itelex
