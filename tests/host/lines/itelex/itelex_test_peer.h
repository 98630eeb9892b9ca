// A far station on the i-Telex network for the line's tests, written from the protocol's
// description and sharing no code with the line: a packet is a type byte, a length byte and
// that many bytes, and a code's five bits travel in reverse order. It answers or calls on
// loopback and speaks one packet at a time, as the test says.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test {

// The adapter's code for each code on the network, and the other way round.
inline constexpr uint8_t MIRRORED[32] = {0, 16, 8,  24, 4, 20, 12, 28, 2, 18, 10, 26, 6, 22, 14, 30,
                                         1, 17, 9, 25, 5, 21, 13, 29, 3, 19, 11, 27, 7, 23, 15, 31};

struct PeerPacket {
    uint8_t type = 0;
    std::vector<uint8_t> data;
    std::string text(std::size_t from = 0) const {
        std::string s;
        for (std::size_t i = from; i < data.size() && data[i] != 0; ++i) s += char(data[i]);
        return s;
    }
};

class TestPeer {
public:
    TestPeer() = default;
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;
    ~TestPeer() {
        close();
        if (listenFd_ >= 0) ::close(listenFd_);
    }

    // Listens on 127.0.0.1 on a free port; returns it.
    uint16_t listen() {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(0);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listenFd_, 4);
        socklen_t length = sizeof a;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &length);
        return ntohs(a.sin_port);
    }
    bool accept(int timeoutMs = 5000) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        close();
        fd_ = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        return fd_ >= 0;
    }
    bool connect(uint16_t port) {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = loopback(port);
        return ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buffer_.clear();
        eof_ = false;
    }
    void shutdownSending() { ::shutdown(fd_, SHUT_WR); }
    int fd() const { return fd_; }

    void sendBytes(const std::vector<uint8_t>& bytes) {
        (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    void sendText(const std::string& text) { (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
    void sendPacket(uint8_t type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> bytes{type, uint8_t(data.size())};
        bytes.insert(bytes.end(), data.begin(), data.end());
        sendBytes(bytes);
    }
    void sendVersion(const std::string& name) {
        std::vector<uint8_t> data{1};
        data.insert(data.end(), name.begin(), name.end());
        data.push_back(0);
        data.push_back(0);
        sendPacket(0x07, data);
    }
    void sendDirectDial(uint8_t extension) { sendPacket(0x01, {extension}); }
    void sendCodes(const std::vector<uint8_t>& codes) {
        std::vector<uint8_t> wire;
        for (uint8_t code : codes) wire.push_back(MIRRORED[code]);
        sendPacket(0x02, wire);
    }
    void sendAcknowledge(uint8_t printed) { sendPacket(0x06, {printed}); }
    void sendEnd() { sendPacket(0x03, {}); }

    // The next packet within `timeoutMs`; none on time-out or when the connection ended.
    std::optional<PeerPacket> read(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            if (buffer_.size() >= 2 && buffer_.size() >= 2u + buffer_[1]) {
                PeerPacket p{buffer_[0], std::vector<uint8_t>(buffer_.begin() + 2, buffer_.begin() + 2 + buffer_[1])};
                buffer_.erase(buffer_.begin(), buffer_.begin() + 2 + buffer_[1]);
                return p;
            }
            if (!fill(until)) return std::nullopt;
        }
    }
    // Plain bytes, for a text call: what arrives within `timeoutMs` until `want` bytes are there.
    std::string readText(std::size_t want, int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (buffer_.size() < want && fill(until)) {
        }
        std::string text(buffer_.begin(), buffer_.end());
        buffer_.clear();
        return text;
    }
    // True when the station closed the connection within `timeoutMs` (what it sent before is kept).
    bool ended(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (fill(until)) {
        }
        return eof_;
    }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }
    bool fill(std::chrono::steady_clock::time_point until) {
        if (eof_) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        uint8_t chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        buffer_.insert(buffer_.end(), chunk, chunk + n);
        return true;
    }

    int listenFd_ = -1;
    int fd_ = -1;
    std::vector<uint8_t> buffer_;
    bool eof_ = false;
};

}  // namespace test
