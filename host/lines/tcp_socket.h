// The TCP sockets of the line back ends: a listening socket, a caller taken from it, a
// connection made with a time limit that a wake-up descriptor can cut short, and addresses
// written for the operator. Each line says what it wants of its sockets.
#pragma once
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace host::lines {

// Whole milliseconds until `when`, rounded up: a wait for it never wakes early; 0 once passed.
int msUntil(std::chrono::steady_clock::time_point when);

// A port as the operator writes it: one to five digits, 1 to 65535.
std::optional<uint16_t> parsePort(std::string_view text);

// "host:port", "[v6]:port".
std::string hostPort(const std::string& host, uint16_t port);
std::string peerName(const sockaddr_storage& address);

struct SocketOptions {
    // A small kernel receive buffer, set before the connection is made (a listening socket
    // passes it on to the callers it accepts).
    bool smallReceiveBuffer = false;
    // A small kernel send buffer, likewise: what a far end that reads nothing owes us stays small.
    bool smallSendBuffer = false;
    // Accepted and connected sockets stay non-blocking; otherwise they block.
    bool nonBlocking = true;
};

// A socket listening on the numeric `address` and `port` (0: any free port, written to
// `bound`) with room for `backlog` callers, or -1 with `error` set.
int listenOn(const std::string& address, uint16_t port, int backlog, const SocketOptions& options, uint16_t& bound,
             std::string& error);

// The next caller on `listenFd` (its address in `who`), or -1.
int acceptCaller(int listenFd, const SocketOptions& options, std::string& who);
// Sends from the front of `outbox` what the non-blocking socket `fd` takes now, and drops that
// from it. False when the far end has gone; the outbox is then emptied.
bool sendQueued(int fd, std::string& outbox);

// A listener that finds no descriptor left for its caller (the process's or the system's limit)
// waits before it tries again, the caller waiting in the backlog meanwhile, instead of being
// woken for the same caller again and again.
class AcceptPause {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds PAUSE{1000};
    // accept() failed with `error`: true when for want of descriptors (the pause starts now).
    bool failed(int error);
    void succeeded() { pausing_ = false; }
    // Whether a pause is on now, and the milliseconds left of it.
    bool paused() const { return pausing_ && Clock::now() < until_; }
    int msLeft() const;
    // True once for each run of failures: the operator hears of it once.
    bool firstInARow() const { return firstInARow_; }

private:
    bool pausing_ = false;
    bool firstInARow_ = false;
    Clock::time_point until_{};
};

struct Connection {
    int fd = -1;               // connected, or -1
    std::string why;           // why not; empty when the wake-up descriptor cut it short
    bool resetByPeer = false;  // an address took the connection and reset it at once
};

// Tries each address of `host` in turn; gives up on one after `timeoutMs`, and on all when
// `wakeFd` becomes readable and `giveUp` says so (other wake-ups are read out and the wait goes
// on: a connection dropped half made would reach the far end as a call that hangs up at once).
Connection connectTo(const std::string& host, uint16_t port, int wakeFd, int timeoutMs, const SocketOptions& options,
                     const std::function<bool()>& giveUp = [] { return true; });

}  // namespace host::lines
