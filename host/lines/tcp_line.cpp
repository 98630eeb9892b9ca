#include "host/lines/tcp_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "host/lines/tcp_socket.h"

namespace host::lines {
namespace {

constexpr int RETRY_INTERVAL_MS = 1000;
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

}  // namespace

TcpLine::TcpLine(bool listening, std::string host, uint16_t port)
    : listening_(listening), host_(std::move(host)), port_(port) {}

std::shared_ptr<TcpLine> TcpLine::listen(const std::string& address, uint16_t port, std::string& error) {
    std::shared_ptr<TcpLine> line(new TcpLine(true, address.empty() ? "127.0.0.1" : address, port));
    const int fd = listenOn(line->host_, port, LISTEN_BACKLOG, SOCKETS, line->port_, error);
    if (fd < 0) return nullptr;
    line->listenFd_ = fd;
    return line;
}

std::shared_ptr<TcpLine> TcpLine::connect(const std::string& host, uint16_t port, std::string& error) {
    if (host.empty() || port == 0) {
        error = "a TCP line needs a host and a port from 1 to 65535: tcp:HOST:PORT";
        return nullptr;
    }
    return std::shared_ptr<TcpLine>(new TcpLine(false, host, port));
}

void TcpLine::attach(machine::Edge& edge) {
    if (edge_) return;
    edge_ = &edge;
    inbox_ = LineInbox::make(edge, pacer_);
    if (inbox_->roomFd() < 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        edge.report("line " + hostPort(host_, port_) + ": cannot start its connection thread");
        return;
    }
    thread_ = std::thread([this] { run(); });
    if (listening_) edge.report("line: waiting for a station on port " + std::to_string(port_) + SENT_TO_NO_ONE);
}

TcpLine::~TcpLine() {
    detach();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void TcpLine::detach() {
    if (thread_.joinable()) {
        const char wake = 1;
        (void)!::write(wakePipe_[1], &wake, 1);
        thread_.join();
    }
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    std::lock_guard lock(mutex_);
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
    edge_ = nullptr;
}

void TcpLine::configure(const machine::LineFrame& frame) {
    if (const uint64_t ns = frame.characterNs(); ns > 0) pacer_->setCharacterNs(ns);
    if (inbox_) inbox_->setCharacterNs(pacer_->characterNs());
}

void TcpLine::transmit(uint8_t code) {
    code &= 0x1F;
    {
        std::lock_guard lock(mutex_);
        if (peerFd_ >= 0) (void)::send(peerFd_, &code, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    // The line's echo of our own code, whether or not a peer listens: complete now, as the code's
    // last stop bit leaves the adapter, one character time after the station wrote it.
    if (edge_) pacer_->arrive(*edge_, code, edge_->nowNs());
}

void TcpLine::report(std::string message) {
    machine::Edge* edge = edge_;
    edge->post([edge, message = std::move(message)] { edge->report(message); });
}

bool TcpLine::waitWake(int timeoutMs) {
    pollfd wake{wakePipe_[0], POLLIN, 0};
    return ::poll(&wake, 1, timeoutMs) > 0;
}

void TcpLine::run() {
    if (listening_) serve();
    else dial();
}

TcpLine::PeerEnd TcpLine::readPeer(int fd, const std::string& connected, int confirmMs) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point confirmBy = Clock::now() + std::chrono::milliseconds(confirmMs);
    bool confirmed = false;
    auto confirm = [&] {
        if (!confirmed) report(connected);
        confirmed = true;
    };
    if (confirmMs <= 0) confirm();
    uint8_t buffer[256];
    while (true) {
        int timeoutMs = -1;
        if (!confirmed)
            timeoutMs = int(std::max<int64_t>(
                0, std::chrono::duration_cast<std::chrono::milliseconds>(confirmBy - Clock::now()).count()));
        // While the inbox is full the socket is left unread: its buffer fills and TCP holds the
        // peer back. Callers are refused meanwhile all the same (the listening socket is -1 on
        // the connecting side, which poll passes over).
        const std::size_t room = inbox_->room();
        pollfd fds[4] = {{wakePipe_[0], POLLIN, 0},
                         {room > 0 ? fd : -1, POLLIN, 0},
                         {room > 0 ? -1 : inbox_->roomFd(), POLLIN, 0},
                         {listenFd_, POLLIN, 0}};
        const int ready = ::poll(fds, 4, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return PeerEnd::Gone;
        }
        if (fds[0].revents) return PeerEnd::Stop;
        if (ready == 0) confirm();
        if (fds[3].revents) refuseCaller();
        if (!fds[1].revents) continue;
        const ssize_t n = ::recv(fd, buffer, std::min(room, sizeof buffer), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0 && errno == ECONNRESET && !confirmed) return PeerEnd::Busy;
        confirm();
        if (n <= 0) return PeerEnd::Gone;
        inbox_->push(buffer, std::size_t(n));
    }
}

// Accepts the caller and resets the connection at once, so that nothing it sends waits for
// this station and it hears straight away that the line is taken.
void TcpLine::refuseCaller() {
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

void TcpLine::serve() {
    while (true) {
        pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        std::string who;
        const int fd = acceptCaller(listenFd_, SOCKETS, who);
        if (fd < 0) continue;
        {
            std::lock_guard lock(mutex_);
            peerFd_ = fd;
        }
        const PeerEnd end = readPeer(fd, "line: station " + who + " connected", 0);
        {
            std::lock_guard lock(mutex_);
            ::close(peerFd_);
            peerFd_ = -1;
        }
        if (end == PeerEnd::Stop) return;
        report("line: station " + who + " gone; waiting on port " + std::to_string(port_) + SENT_TO_NO_ONE);
    }
}

bool TcpLine::connectOnce(std::string& why, int& tookMs, bool& resetByPeer) {
    const auto start = std::chrono::steady_clock::now();
    Connection dialled = connectTo(host_, port_, wakePipe_[0], CONNECT_TIMEOUT_MS, SOCKETS);
    // A listener that took the connection and reset it at once has a peer already.
    resetByPeer = dialled.resetByPeer;
    why = std::move(dialled.why);
    if (dialled.fd < 0) return false;
    tookMs = int(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    std::lock_guard lock(mutex_);
    peerFd_ = dialled.fd;
    return true;
}

void TcpLine::dial() {
    const std::string name = hostPort(host_, port_);
    const std::string busy = "line: station " + name + " is busy with another station; trying again every second";
    std::string lastTrouble;  // each trouble is said once, not every second
    auto trouble = [&](const std::string& message) {
        if (message != lastTrouble) report(message);
        lastTrouble = message;
    };
    while (true) {
        std::string why;
        int tookMs = 0;
        bool resetByPeer = false;
        if (connectOnce(why, tookMs, resetByPeer)) {
            int fd;
            {
                std::lock_guard lock(mutex_);
                fd = peerFd_;
            }
            const int refusalWaitMs = std::clamp(4 * tookMs, REFUSAL_WAIT_MIN_MS, REFUSAL_WAIT_MAX_MS);
            const PeerEnd end = readPeer(fd, "line: connected to station " + name, refusalWaitMs);
            {
                std::lock_guard lock(mutex_);
                ::close(peerFd_);
                peerFd_ = -1;
            }
            if (end == PeerEnd::Stop) return;
            if (end == PeerEnd::Busy) {
                trouble(busy);
            } else {
                lastTrouble.clear();
                report("line: station " + name + " gone; trying again every second");
            }
        } else if (why.empty()) {
            return;  // told to stop while connecting
        } else if (resetByPeer) {
            trouble(busy);
        } else {
            trouble("line: cannot reach station " + name + " (" + why + "); trying again every second");
        }
        if (waitWake(RETRY_INTERVAL_MS)) return;
    }
}

}  // namespace host::lines
