#include "host/tcp_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace host {
namespace {

constexpr int RETRY_INTERVAL_MS = 1000;
constexpr int CONNECT_TIMEOUT_MS = 3000;
// While no station is connected, what the operator sends only comes back as the line's echo.
constexpr const char* SENT_TO_NO_ONE = "; what is sent meanwhile reaches no one";
// A listener with its peer refuses a caller by resetting the connection it has just accepted:
// the caller waits a few round trips (its connect's time) for that before it says connected.
constexpr int REFUSAL_WAIT_MIN_MS = 250, REFUSAL_WAIT_MAX_MS = 3000;

std::string hostPort(const std::string& host, uint16_t port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string peerName(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = "?";
    uint16_t port = 0;
    if (addr.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        port = ntohs(a.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
        port = ntohs(a.sin6_port);
    }
    return hostPort(text, port);
}

// The kernel keeps little of the peer's traffic for us either: with a small receive buffer the
// peer's own sending waits once the line is behind, and what is left when it goes is minutes of
// codes, not days. Set before the connection is made (a listening socket passes it on).
void keepReceiveBufferSmall(int fd) {
    const int bytes = 1024;  // the kernel rounds this up to its minimum
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

TcpLine::TcpLine(bool listening, std::string host, uint16_t port)
    : listening_(listening), host_(std::move(host)), port_(port) {}

std::shared_ptr<TcpLine> TcpLine::listen(const std::string& address, uint16_t port, std::string& error) {
    std::shared_ptr<TcpLine> line(new TcpLine(true, address.empty() ? "127.0.0.1" : address, port));
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(line->host_.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + hostPort(line->host_, port) + ": the address must be numeric (" +
                ::gai_strerror(rc) + ")";
        return nullptr;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        keepReceiveBufferSmall(fd);
    }
    if (fd < 0 || ::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, 1) != 0) {
        error = "cannot listen on " + hostPort(line->host_, port) + ": " + std::strerror(errno);
        if (fd >= 0) ::close(fd);
        ::freeaddrinfo(found);
        return nullptr;
    }
    ::freeaddrinfo(found);
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    line->port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                                    : reinterpret_cast<sockaddr_in&>(bound).sin_port);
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
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setNoDelay(fd);
        const std::string who = peerName(from);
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
    resetByPeer = false;
    const auto start = std::chrono::steady_clock::now();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    if (const int rc = ::getaddrinfo(host_.c_str(), service.c_str(), &hints, &found); rc != 0) {
        why = ::gai_strerror(rc);
        return false;
    }
    why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        keepReceiveBufferSmall(fd);
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd fds[2] = {{wakePipe_[0], POLLIN, 0}, {fd, POLLOUT, 0}};
            int error = ETIMEDOUT;
            if (::poll(fds, 2, CONNECT_TIMEOUT_MS) > 0 && fds[1].revents) {
                socklen_t length = sizeof error;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
            }
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        if (rc == 0) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            setNoDelay(fd);
            tookMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                             .count());
            std::lock_guard lock(mutex_);
            peerFd_ = fd;
            ::freeaddrinfo(found);
            return true;
        }
        // A listener that took the connection and reset it at once has a peer already.
        if (errno == ECONNRESET) resetByPeer = true;
        why = std::strerror(errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return false;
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
        } else if (resetByPeer) {
            trouble(busy);
        } else {
            trouble("line: cannot reach station " + name + " (" + why + "); trying again every second");
        }
        if (waitWake(RETRY_INTERVAL_MS)) return;
    }
}

}  // namespace host
