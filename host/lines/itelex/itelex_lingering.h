// Connections our side is done with, read out until the far end closes them or a short while has
// passed, so that the last bytes we sent arrive before the far end sees the end: closing at once
// while its bytes are still unread would reset the connection and could lose our last packet.
#pragma once
#include <chrono>
#include <cstddef>
#include <deque>

#include "host/lines/line_transport.h"

namespace host::itelex {

// Closes at once, with a reset when the far end has not taken all we sent: its socket is gone
// whatever the far end does.
void closeNow(int fd);

class LingeringSockets {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t MAX = 8;  // sockets read out at once; more are closed at once

    explicit LingeringSockets(std::chrono::milliseconds linger) : linger_(linger) {}
    ~LingeringSockets() { closeAll(); }
    LingeringSockets(const LingeringSockets&) = delete;
    LingeringSockets& operator=(const LingeringSockets&) = delete;

    // Our side is done with `fd`: its sending side is shut, and it is read out from now on.
    void close(int fd);
    // Adds each to the wait, with its time limit.
    void prepare(lines::LineWait& wait);
    // Reads them out; closes those that are done or overdue.
    void service(const lines::LineWait& wait);
    void closeAll();

private:
    struct Lingering {
        int fd;
        Clock::time_point until;
    };
    const std::chrono::milliseconds linger_;
    std::deque<Lingering> lingering_;
    std::size_t firstAt_ = SIZE_MAX;  // the first one's place in the wait, for this wait only
};

}  // namespace host::itelex
