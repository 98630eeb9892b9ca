#include "host/lines/tcp_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <utility>

#include "host/lines/tcp_socket.h"

namespace host::lines {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto RETRY_INTERVAL = std::chrono::seconds(1);
constexpr int CONNECT_TIMEOUT_MS = 3000;
// While no station is connected, what the operator sends only comes back as the line's echo.
constexpr const char* SENT_TO_NO_ONE = "; what is sent meanwhile reaches no one";
// A listener with its peer refuses a caller by resetting the connection it has just accepted:
// the caller waits a few round trips (its connect's time) for that before it says connected.
constexpr int REFUSAL_WAIT_MIN_MS = 250, REFUSAL_WAIT_MAX_MS = 3000;

// The kernel keeps little of the peer's traffic for us either: with a small receive buffer the
// peer's own sending waits once the line is behind, and what is left when it goes is minutes of
// codes, not days. The send buffer is small too, so that a peer that stops reading holds the
// station back soon. The station's codes are sent without waiting (MSG_DONTWAIT).
constexpr SocketOptions SOCKETS{.smallReceiveBuffer = true, .smallSendBuffer = true, .nonBlocking = false};
// Codes the outbox keeps for a peer that is behind (the station waits for their echoes).
constexpr std::size_t OUTBOX_LIMIT = 1024;
// One peer at a time: a further caller is refused at once.
constexpr int LISTEN_BACKLOG = 1;

// The connection to the other station, as the line's transport.
class StationLink final : public LineTransport {
public:
    StationLink(bool listening, std::string host, uint16_t port, int listenFd, TcpLineTimings timings)
        : listening_(listening), host_(std::move(host)), port_(port), listenFd_(listenFd), timings_(timings) {}
    ~StationLink() override {
        closePeer();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    Echo echo() const override { return Echo::ByTransport; }

    void start(LineSink& sink) override {
        sink_ = &sink;
        if (listening_) sink.report("line: waiting for a station on port " + std::to_string(port_) + SENT_TO_NO_ONE);
    }

    // With no peer the code reaches no one, and the line's echo is all the station hears.
    void send(uint8_t code) override {
        if (peerFd_ < 0) return sink_->echo(code);
        if (outbox_.size() >= OUTBOX_LIMIT) return notReading(std::to_string(OUTBOX_LIMIT) + " codes waiting for it");
        if (outbox_.empty()) lastProgress_ = Clock::now();
        outbox_.push_back(code);
        flushOutbox();
    }

    void prepare(LineWait& wait, std::size_t room) override {
        peerAt_ = listenAt_ = SIZE_MAX;
        if (peerFd_ >= 0) {
            const short events = short((room > 0 ? POLLIN : 0) | (outbox_.empty() ? 0 : POLLOUT));
            if (events) peerAt_ = wait.add(peerFd_, events);
            if (!outbox_.empty()) wait.within(msUntil(lastProgress_ + timings_.stall));
            if (!confirmed_) wait.within(msUntil(confirmBy_));
        } else if (!listening_) {
            wait.within(msUntil(retryAt_));
        }
        // Callers are refused while the peer is up, and while the inbox is full all the same.
        if (listening_) {
            if (pause_.paused()) wait.within(pause_.msLeft());
            else listenAt_ = wait.add(listenFd_, POLLIN);
        }
    }

    void service(const LineWait& wait, std::size_t room) override {
        if (peerFd_ >= 0) {
            if (!confirmed_ && Clock::now() >= confirmBy_) confirm();
            if (wait.revents(listenAt_)) refuseCaller();
            const short events = wait.revents(peerAt_);
            if (events & POLLOUT) flushOutbox();
            if (peerFd_ >= 0 && !outbox_.empty() && Clock::now() >= lastProgress_ + timings_.stall) return notReading(nothingTaken());
            if (peerFd_ >= 0 && (events & ~POLLOUT) && room > 0) readPeer(room);
            return;
        }
        if (listening_) {
            if (wait.revents(listenAt_)) acceptPeer();
        } else if (Clock::now() >= retryAt_) {
            dial();
        }
    }

    void finish() override { closePeer(); }

private:
    enum class PeerEnd { Gone, Busy };

    // Hands the kernel what it takes; each code taken is on its way, and the station hears it.
    void flushOutbox() {
        while (peerFd_ >= 0 && !outbox_.empty()) {
            uint8_t bytes[256];
            const std::size_t size = std::min(outbox_.size(), sizeof bytes);
            std::copy_n(outbox_.begin(), size, bytes);
            const ssize_t n = ::send(peerFd_, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            if (n <= 0) return peerEnded(PeerEnd::Gone);
            lastProgress_ = Clock::now();
            for (ssize_t i = 0; i < n; ++i) {
                sink_->echo(outbox_.front());
                outbox_.pop_front();
            }
        }
    }

    // The far end has taken nothing for a while (or owes us the whole outbox): it is not reading.
    std::string nothingTaken() const {
        const auto ms = timings_.stall.count();
        return "nothing taken for " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms");
    }
    void notReading(const std::string& why) {
        const std::string who = listening_ ? who_ : hostPort(host_, port_);
        sink_->notice("line: station " + who + " is not reading (" + why + "); connection dropped");
        peerEnded(PeerEnd::Gone);
    }

    void readPeer(std::size_t room) {
        uint8_t buffer[256];
        const ssize_t n = ::recv(peerFd_, buffer, std::min(room, sizeof buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n < 0 && errno == ECONNRESET && !confirmed_) return peerEnded(PeerEnd::Busy);
        confirm();
        if (n <= 0) return peerEnded(PeerEnd::Gone);
        sink_->received(buffer, std::size_t(n));
    }

    // `connected` is said once the connection is sure: at once for the listener; for the caller
    // after a short wait without a refusal, or when the first code comes.
    void confirm() {
        if (!confirmed_) sink_->notice(connected_);
        confirmed_ = true;
    }

    void peerEnded(PeerEnd end) {
        const std::size_t unsent = outbox_.size();
        closePeer();
        if (unsent > 0) sink_->notice("line: " + std::to_string(unsent) + (unsent == 1 ? " code" : " codes") + " not sent");
        retryAt_ = Clock::now() + RETRY_INTERVAL;
        if (listening_) {
            sink_->notice("line: station " + who_ + " gone; waiting on port " + std::to_string(port_) + SENT_TO_NO_ONE);
        } else if (end == PeerEnd::Busy) {
            trouble(busy());
        } else {
            lastTrouble_.clear();
            sink_->notice("line: station " + hostPort(host_, port_) + " gone; trying again every second");
        }
    }

    void acceptPeer() {
        std::string who;
        const int fd = acceptCaller(listenFd_, SOCKETS, who);
        if (fd < 0) return acceptFailed(errno);
        pause_.succeeded();
        who_ = who;
        setPeer(fd);
        connected_ = "line: station " + who + " connected";
        confirmed_ = false;
        confirm();
    }

    // Accepts the caller and resets the connection at once, so that nothing it sends waits for
    // this station and it hears straight away that the line is taken.
    void refuseCaller() {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return acceptFailed(errno);
        pause_.succeeded();
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(fd);
    }

    void acceptFailed(int error) {
        if (pause_.failed(error) && pause_.firstInARow())
            sink_->notice("line: no file descriptor left to take a caller; trying again every second");
    }

    void dial() {
        const auto start = Clock::now();
        Connection dialled = connectTo(host_, port_, sink_->wakeFd(), CONNECT_TIMEOUT_MS, SOCKETS);
        if (dialled.fd < 0 && dialled.why.empty()) return;  // told to stop while connecting
        retryAt_ = Clock::now() + RETRY_INTERVAL;
        if (dialled.fd < 0) {
            // A listener that took the connection and reset it at once has a peer already.
            if (dialled.resetByPeer) trouble(busy());
            else trouble("line: cannot reach station " + hostPort(host_, port_) + " (" + dialled.why + "); trying again every second");
            return;
        }
        const int tookMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
        setPeer(dialled.fd);
        connected_ = "line: connected to station " + hostPort(host_, port_);
        confirmed_ = false;
        confirmBy_ = Clock::now() + std::chrono::milliseconds(std::clamp(4 * tookMs, REFUSAL_WAIT_MIN_MS, REFUSAL_WAIT_MAX_MS));
    }

    std::string busy() const {
        return "line: station " + hostPort(host_, port_) + " is busy with another station; trying again every second";
    }
    void trouble(const std::string& message) {  // each trouble is said once, not every second
        if (message != lastTrouble_) sink_->notice(message);
        lastTrouble_ = message;
    }

    void setPeer(int fd) {
        peerFd_ = fd;
        outbox_.clear();
    }
    void closePeer() {
        if (peerFd_ >= 0) ::close(peerFd_);
        peerFd_ = -1;
        outbox_.clear();
    }

    const bool listening_;
    const std::string host_;
    const uint16_t port_;
    const int listenFd_;
    const TcpLineTimings timings_;
    LineSink* sink_ = nullptr;
    int peerFd_ = -1;
    std::deque<uint8_t> outbox_;  // the station's codes the connection has not taken yet
    Clock::time_point lastProgress_{};  // the last time the connection took a code
    std::size_t peerAt_ = SIZE_MAX, listenAt_ = SIZE_MAX;
    bool confirmed_ = false;
    Clock::time_point confirmBy_{};
    std::string connected_;
    std::string who_;
    Clock::time_point retryAt_{};
    std::string lastTrouble_;
    AcceptPause pause_;
};

}  // namespace

OpenedLine TcpLine::listen(const std::string& address, uint16_t port, std::string& error, TcpLineTimings timings) {
    const std::string host = address.empty() ? "127.0.0.1" : address;
    uint16_t bound = 0;
    const int fd = listenOn(host, port, LISTEN_BACKLOG, SOCKETS, bound, error);
    if (fd < 0) return {};
    OpenedLine opened;
    opened.line = std::make_shared<LineDriver>(std::make_unique<StationLink>(true, host, bound, fd, timings));
    opened.port = bound;
    return opened;
}

OpenedLine TcpLine::connect(const std::string& host, uint16_t port, std::string& error, TcpLineTimings timings) {
    if (host.empty() || port == 0) {
        error = "a TCP line needs a host and a port from 1 to 65535: tcp:HOST:PORT";
        return {};
    }
    OpenedLine opened;
    opened.line = std::make_shared<LineDriver>(std::make_unique<StationLink>(false, host, port, -1, timings));
    opened.port = port;
    return opened;
}

}  // namespace host::lines
