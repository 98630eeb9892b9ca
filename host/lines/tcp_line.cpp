#include "host/lines/tcp_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>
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
// codes, not days. The peer's socket blocks (the station's codes are sent without waiting).
constexpr SocketOptions SOCKETS{.smallReceiveBuffer = true, .nonBlocking = false};
// One peer at a time: a further caller is refused at once.
constexpr int LISTEN_BACKLOG = 1;

// The connection to the other station, as the line's transport.
class StationLink final : public LineTransport {
public:
    StationLink(bool listening, std::string host, uint16_t port, int listenFd)
        : listening_(listening), host_(std::move(host)), port_(port), listenFd_(listenFd) {}
    ~StationLink() override {
        closePeer();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    void start(LineSink& sink) override {
        sink_ = &sink;
        if (listening_) sink.report("line: waiting for a station on port " + std::to_string(port_) + SENT_TO_NO_ONE);
    }

    void send(uint8_t code) override {
        std::lock_guard lock(mutex_);
        if (peerFd_ >= 0) (void)::send(peerFd_, &code, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    void prepare(LineWait& wait, std::size_t room) override {
        peerAt_ = listenAt_ = SIZE_MAX;
        if (peerFd_ >= 0) {
            if (room > 0) peerAt_ = wait.add(peerFd_, POLLIN);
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
            if (wait.revents(peerAt_)) readPeer(room);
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
        closePeer();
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
        std::lock_guard lock(mutex_);
        peerFd_ = fd;
    }
    void closePeer() {
        std::lock_guard lock(mutex_);
        if (peerFd_ >= 0) ::close(peerFd_);
        peerFd_ = -1;
    }

    const bool listening_;
    const std::string host_;
    const uint16_t port_;
    const int listenFd_;
    LineSink* sink_ = nullptr;
    std::mutex mutex_;  // guards peerFd_ between the machine's sending and the reader
    int peerFd_ = -1;

    // Reader thread only.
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

std::shared_ptr<TcpLine> TcpLine::listen(const std::string& address, uint16_t port, std::string& error) {
    const std::string host = address.empty() ? "127.0.0.1" : address;
    uint16_t bound = 0;
    const int fd = listenOn(host, port, LISTEN_BACKLOG, SOCKETS, bound, error);
    if (fd < 0) return nullptr;
    return std::shared_ptr<TcpLine>(new TcpLine(std::make_unique<StationLink>(true, host, bound, fd), bound));
}

std::shared_ptr<TcpLine> TcpLine::connect(const std::string& host, uint16_t port, std::string& error) {
    if (host.empty() || port == 0) {
        error = "a TCP line needs a host and a port from 1 to 65535: tcp:HOST:PORT";
        return nullptr;
    }
    return std::shared_ptr<TcpLine>(new TcpLine(std::make_unique<StationLink>(false, host, port, -1), port));
}

}  // namespace host::lines
