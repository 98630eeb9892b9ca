/*
 * Lets finished connections drain without holding up the line. close() ends the sending side and
 * queues the socket; in each round prepare() adds the queue to the wait, and service() throws away
 * what arrived and drops sockets that ended or ran out of time. Both must be given the same wait,
 * as firstAt_ ties the queue to its places there.
 */
#include "host/lines/itelex/itelex_lingering.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "host/lines/tcp_socket.h"

namespace host::itelex {

void closeNow(int fd) {
    int unsent = 0;
    if (::ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent > 0) {
        // Lingering switched on with zero seconds makes close() discard the unsent bytes and reset
        // the connection, instead of leaving the kernel to go on sending.
        const linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::close(fd);
}

void LingeringSockets::close(int fd) {
    ::shutdown(fd, SHUT_WR);
    if (lingering_.size() >= MAX) return closeNow(fd);
    lingering_.push_back({fd, Clock::now() + linger_});
}

void LingeringSockets::prepare(lines::LineWait& wait) {
    firstAt_ = wait.fds.size();
    for (const auto& l : lingering_) {
        wait.add(l.fd, POLLIN);
        wait.within(lines::msUntil(l.until));
    }
}

void LingeringSockets::service(const lines::LineWait& wait) {
    const auto now = Clock::now();
    // Backwards, so that an erase moves only entries already visited and firstAt_ + i still fits
    // the rest.
    for (std::size_t i = lingering_.size(); i-- > 0;) {
        bool done = now >= lingering_[i].until;
        if (firstAt_ != SIZE_MAX && wait.revents(firstAt_ + i)) {
            char discard[256];
            const ssize_t n = ::recv(lingering_[i].fd, discard, sizeof discard, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) done = true;
        }
        if (done) {
            closeNow(lingering_[i].fd);
            lingering_.erase(lingering_.begin() + std::ptrdiff_t(i));
        }
    }
    firstAt_ = SIZE_MAX;
}

void LingeringSockets::closeAll() {
    for (const auto& l : lingering_) closeNow(l.fd);
    lingering_.clear();
}

}  // namespace host::itelex
