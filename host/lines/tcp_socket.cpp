#include "host/lines/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace host::lines {
namespace {

void setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void keepReceiveBufferSmall(int fd) {
    const int bytes = 1024;  // the kernel rounds this up to its minimum
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

void keepSendBufferSmall(int fd) {
    const int bytes = 8192;  // minutes of a teleprinter's traffic
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

// Call this before listen() or connect(): the receive window is negotiated at connection time, and
// accepted sockets inherit the listener's sizes.
void setBuffers(int fd, const SocketOptions& options) {
    if (options.smallReceiveBuffer) keepReceiveBufferSmall(fd);
    if (options.smallSendBuffer) keepSendBufferSmall(fd);
}

uint16_t portOf(const sockaddr_storage& address) {
    if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    return 0;
}

}  // namespace

// Gives a poll timeout that does not end just short of `when`: with 2.7 ms left the count is cut
// to 2 and one is added, giving 3. A time already past gives 0, never a negative number, which
// poll would take as no limit.
int msUntil(std::chrono::steady_clock::time_point when) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(when - std::chrono::steady_clock::now()).count();
    return left > 0 ? int(left) + 1 : 0;
}

std::optional<uint16_t> parsePort(std::string_view text) {
    // Five digits at most keep the value below 100000, so the sum cannot overflow before the range
    // check. Leading zeros count towards the five: "00080" is 80, "000080" is refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return uint16_t(value);
}

// An address with colons gets brackets, so that the port stays distinct: ::1 and 80 give [::1]:80.
std::string hostPort(const std::string& host, uint16_t port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// An address of another family than IPv4 or IPv6 comes out as "?:0".
std::string peerName(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
    else if (address.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
    return hostPort(text, portOf(address));
}

int listenOn(const std::string& address, uint16_t port, int backlog, const SocketOptions& options, uint16_t& bound,
             std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_NUMERICHOST rules out a name lookup, so a host name fails here at once instead of waiting
    // on a resolver.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(address.c_str(), service.c_str(), &hints, &found); rc != 0) {
        error = "cannot listen on " + hostPort(address, port) + ": the address must be numeric (" + ::gai_strerror(rc) + ")";
        return -1;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    if (fd >= 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setBuffers(fd, options);
    }
    const bool listening = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, backlog) == 0;
    // Kept before the cleanup below, which may change errno and so spoil the message.
    const int savedErrno = errno;
    ::freeaddrinfo(found);
    if (!listening) {
        error = "cannot listen on " + hostPort(address, port) + ": " + std::strerror(savedErrno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    // Asked of the socket because port 0 lets the kernel choose: `bound` is then the port really
    // taken, otherwise it equals `port`.
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    bound = portOf(local);
    return fd;
}

// On failure errno is still that of accept4, and callers pass it on to AcceptPause. The blocking
// mode comes from `options`, as an accepted socket does not take it from the listener on Linux.
int acceptCaller(int listenFd, const SocketOptions& options, std::string& who) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int flags = SOCK_CLOEXEC | (options.nonBlocking ? SOCK_NONBLOCK : 0);
    const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &length, flags);
    if (fd < 0) return -1;
    setNoDelay(fd);
    who = peerName(from);
    return fd;
}

// When descriptors or memory run out, the caller stays in the queue and the listener stays
// readable, so polling it again at once would spin. These errors start a pause; others return
// false and change nothing.
bool AcceptPause::failed(int error) {
    if (error != EMFILE && error != ENFILE && error != ENOBUFS && error != ENOMEM) return false;
    // Read before pausing_ is set: true only when no pause was in force, so that a run of failures
    // can be reported once.
    firstInARow_ = !pausing_;
    pausing_ = true;
    until_ = Clock::now() + PAUSE;
    return true;
}

int AcceptPause::msLeft() const { return msUntil(until_); }

// Tries each resolved address in turn until one connects. There are three outcomes: a descriptor,
// a failure with `why` filled in, or neither, which means the wait was given up; dial() depends on
// that difference. The time limit applies to each address separately, so two silent ones at 3000
// ms may take 6 seconds.
Connection connectTo(const std::string& host, uint16_t port, int wakeFd, int timeoutMs, const SocketOptions& options,
                      const std::function<bool()>& giveUp) {
    Connection result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        result.why = ::gai_strerror(rc);
        return result;
    }
    // Stays the reason only if no socket could be made for any address found.
    result.why = "no address";
    for (addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        setBuffers(fd, options);
        int error = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
                // Assumed until the socket reports its own result, so leaving the loop early
                // counts as a timeout.
                error = ETIMEDOUT;
                while (true) {
                    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        until - std::chrono::steady_clock::now()).count();
                    pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
                    if (left <= 0 || ::poll(fds, 2, int(left)) <= 0) break;
                    // Ready for writing does not yet mean connected: SO_ERROR holds the outcome,
                    // and 0 overwrites the assumed timeout on success.
                    if (fds[0].revents) {
                        socklen_t length = sizeof error;
                        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                        break;
                    }
                    // A wake-up need not mean stop. If giveUp() says no, the descriptor is
                    // drained, or poll would return at once again, and the wait goes on with the
                    // time that is left.
                    if (giveUp()) {
                        ::close(fd);
                        ::freeaddrinfo(found);
                        result.why.clear();
                        return result;
                    }
                    char drain[64];
                    // Ends when a read finds nothing more, so wakeFd has to be non-blocking.
                    while (::read(wakeFd, drain, sizeof drain) > 0) {
                    }
                }
            }
        }
        if (error == 0) {
            // The socket was non-blocking only so that the connect could be timed and interrupted.
            if (!options.nonBlocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            setNoDelay(fd);
            ::freeaddrinfo(found);
            result.fd = fd;
            result.why.clear();
            return result;
        }
        // Stays set when a later address fails in another way, whereas `why` tells of the last
        // failure.
        if (error == ECONNRESET) result.resetByPeer = true;
        result.why = std::strerror(error);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return result;
}

bool sendQueued(int fd, std::string& outbox) {
    while (!outbox.empty()) {
        const ssize_t n = ::send(fd, outbox.data(), outbox.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) {
            outbox.clear();
            return false;
        }
        outbox.erase(0, std::size_t(n));
    }
    return true;
}

}  // namespace host::lines
