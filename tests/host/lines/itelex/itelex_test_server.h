// A server of the tests' own on 127.0.0.1, for the directory and the centralex relay: each
// connection is handed to the test's handler on a thread of the server's, one at a time.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test {

// Reads exactly `size` bytes within `timeoutMs`; false when the connection ended or time ran out.
inline bool readExactly(int fd, uint8_t* into, std::size_t size, int timeoutMs = 5000) {
    // One deadline for the whole read: bytes that trickle in do not extend it.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::size_t have = 0;
    // A size of 0 succeeds at once without touching the socket, which is what a packet without
    // data needs.
    while (have < size) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        // The time left is checked before poll, because a negative timeout would make poll wait
        // without limit.
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) return false;
        const ssize_t n = ::recv(fd, into + have, size - have, 0);
        // 0 means the far end closed and a negative value is an error. Bytes read before that stay
        // in `into`.
        if (n <= 0) return false;
        have += std::size_t(n);
    }
    return true;
}

// One packet: type, length, data.
struct ServerPacket {
    uint8_t type = 0;
    std::vector<uint8_t> data;
};
// The header and the data each get the full `timeoutMs`, so one packet can take up to twice that.
inline std::optional<ServerPacket> readPacket(int fd, int timeoutMs = 5000) {
    uint8_t header[2];
    if (!readExactly(fd, header, 2, timeoutMs)) return std::nullopt;
    // The round brackets make a vector of header[1] zeros, 0 to 255 of them; braces would make one
    // element with that value.
    ServerPacket p{header[0], std::vector<uint8_t>(header[1])};
    if (!readExactly(fd, p.data.data(), p.data.size(), timeoutMs)) return std::nullopt;
    return p;
}
// MSG_NOSIGNAL keeps a far end that has closed from ending the test process with SIGPIPE.
inline void sendAll(int fd, const std::vector<uint8_t>& bytes) {
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

class TestServer {
public:
    using Handler = std::function<void(int fd)>;
    explicit TestServer(Handler handler) : handler_(std::move(handler)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays 0, so the kernel picks a free one, and getsockname reads it back.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd_, 8);
        socklen_t length = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length);
        port_ = ntohs(a.sin_port);
        // Started last, once the socket listens and port_ is set, since run() uses the socket at
        // once.
        thread_ = std::thread([this] { run(); });
    }
    // The join comes before the close so that run() never polls a closed descriptor. It waits for
    // a handler still at work, so a handler must return by itself.
    ~TestServer() {
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }
    uint16_t port() const { return port_; }
    int connections() const { return connections_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            // The wait of 50 ms bounds how long a stop goes unnoticed while no caller comes.
            if (::poll(&p, 1, 50) <= 0) continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Counted before the handler runs, so a test can see a connection that is still being
            // served.
            ++connections_;
            // The handler borrows the descriptor: run() closes it afterwards, so the handler must
            // not. Callers arriving meanwhile wait in the backlog.
            handler_(fd);
            ::close(fd);
        }
    }
    Handler handler_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace test
