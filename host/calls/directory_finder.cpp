/*
 * Asks directory servers, one after another, for stations matching a text, and turns the outcome
 * into lines for the operator. findStations builds the pattern and sets one deadline for the whole
 * search; searchOne connects to a server and feeds the packets it receives to a SearchExchange,
 * sending back the replies that object produces. The first server that completes the exchange ends
 * the search, even with an empty list, while trouble moves on to the next. A readable wakeFd stops
 * everything at once.
 */
#include "host/calls/directory_finder.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "host/calls/directory_search.h"
#include "host/lines/tcp_socket.h"

namespace host::calls {
namespace {

using Clock = std::chrono::steady_clock;

// How one server's part of the search went.
enum class Step { Answered, Trouble, Stopped };

// Waits until `fd` is readable, the deadline passes or `wakeFd` is readable.
Step waitReadable(int fd, int wakeFd, Clock::time_point until) {
    const int left = lines::msUntil(until);
    // Leaving here also keeps a negative timeout away from poll, which would take it as waiting
    // without end.
    if (left <= 0) return Step::Trouble;
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // A negative wakeFd means there is nothing to stop the search, so only the first descriptor is
    // polled.
    const int ready = ::poll(fds, wakeFd >= 0 ? 2 : 1, left);
    // Reporting Answered without data is harmless: the caller's recv does not block, gets EAGAIN
    // and comes back to wait.
    if (ready < 0 && errno == EINTR) return Step::Answered;  // look again
    if (ready <= 0) return Step::Trouble;
    // Checked before the socket, so a stop request wins when both are ready.
    if (wakeFd >= 0 && fds[1].revents) return Step::Stopped;
    return Step::Answered;
}

// The search with one server: the Peer_search out, then packet after packet, each acknowledged,
// until the exchange is over. Trouble with `error` in words.
Step searchOne(const itelex::DirectoryServer& server, const std::string& pattern, int wakeFd, Clock::time_point until,
               SearchExchange& exchange, std::string& error) {
    const std::string where = lines::hostPort(server.host, server.port);
    // The connection gets the smaller of the time left and the directory's own limit, so it cannot
    // run past the shared deadline.
    const int connectMs = std::min(lines::msUntil(until), itelex::DIRECTORY_TIMEOUT_MS);
    if (connectMs <= 0) {
        error = where + ": no time left";
        return Step::Trouble;
    }
    lines::SocketOptions options;
    options.nonBlocking = true;
    const lines::Connection c = lines::connectTo(server.host, server.port, wakeFd, connectMs, options);
    if (c.fd < 0) {
        // A failed connection without a reason is taken as a stop through wakeFd, not as a fault
        // of the server.
        if (c.why.empty()) return Step::Stopped;
        error = where + ": " + c.why;
        return Step::Trouble;
    }
    // send may take only part of the bytes, so the loop goes on from `done`. MSG_NOSIGNAL turns a
    // closed connection into an error return instead of a SIGPIPE that could end the process.
    auto sendAll = [&](const std::string& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(c.fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;  // a few bytes: the buffer takes them
            if (n <= 0) return false;
            done += std::size_t(n);
        }
        return true;
    };
    Step step = sendAll(encodePeerSearch(pattern)) ? Step::Answered : Step::Trouble;
    std::string received;
    // TCP keeps no packet borders, so bytes collect in `received` until a packet is whole: a type
    // byte, a length byte, then that many data bytes. With a length of 5, nothing is handled until
    // 7 bytes are there, and anything beyond them stays for the next round.
    while (step == Step::Answered && exchange.outcome() == SearchExchange::Outcome::Going) {
        // Every whole packet received so far, in turn.
        while (received.size() >= 2 && received.size() >= 2 + std::size_t(uint8_t(received[1])) &&
               exchange.outcome() == SearchExchange::Outcome::Going) {
            // Without the uint8_t cast, lengths above 127 would turn negative where char is
            // signed.
            const std::size_t size = uint8_t(received[1]);
            const std::string reply = exchange.onPacket(uint8_t(received[0]),
                                                        reinterpret_cast<const uint8_t*>(received.data() + 2), size);
            // Erased only after onPacket has returned, because the pointer given to it leads into
            // this buffer.
            received.erase(0, 2 + size);
            if (!reply.empty() && !sendAll(reply)) step = Step::Trouble;
        }
        // The last packet may just have ended the exchange; waiting again would then sit until the
        // deadline or the server's hang-up and report trouble.
        if (step != Step::Answered || exchange.outcome() != SearchExchange::Outcome::Going) break;
        step = waitReadable(c.fd, wakeFd, until);
        if (step != Step::Answered) break;
        char buffer[512];
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // Zero means the server closed the connection. The exchange is still going at this point,
        // so the list is incomplete.
        if (n <= 0) {
            error = where + ": the connection ended before the end of the list";
            step = Step::Trouble;
            break;
        }
        received.append(buffer, std::size_t(n));
    }
    ::close(c.fd);
    // Trouble without words comes from sendAll or waitReadable, and the clock chooses between the
    // two messages.
    if (step == Step::Trouble && error.empty())
        error = where + (lines::msUntil(until) <= 0 ? ": no whole answer in time" : ": cannot send the search");
    // Answered only says that the transport worked; the exchange itself may still have been
    // refused or faulty, which the checks below turn into Trouble.
    if (step != Step::Answered) return step;
    if (exchange.outcome() == SearchExchange::Outcome::Refused) {
        error = where + " refused the search (" + exchange.why() + ")";
        return Step::Trouble;
    }
    if (exchange.outcome() == SearchExchange::Outcome::Faulty) {
        error = where + ": " + exchange.why();
        return Step::Trouble;
    }
    return Step::Answered;
}

}  // namespace

FindResult findStations(const std::vector<itelex::DirectoryServer>& servers, std::string_view text, int wakeFd,
                        int deadlineMs) {
    FindResult result;
    const auto pattern = searchPattern(text, result.why);
    if (!pattern) {
        result.status = FindResult::Status::BadText;
        return result;
    }
    // Computed once and shared by all servers: with 10000 ms, a first server that uses 7000 leaves
    // 3000 for the rest.
    const auto until = Clock::now() + std::chrono::milliseconds(deadlineMs);
    for (const auto& server : servers) {
        // A fresh exchange for each server keeps stations from a broken-off list out of the next
        // server's answer.
        SearchExchange exchange;
        std::string error;
        const Step step = searchOne(server, *pattern, wakeFd, until, exchange, error);
        if (step == Step::Stopped) {
            result.status = FindResult::Status::Stopped;
            result.why.clear();
            return result;
        }
        if (step == Step::Answered) {
            result.stations = exchange.stations();
            result.unusable = exchange.unusable();
            result.cutShort = exchange.cutShort();
            result.status = result.stations.empty() ? FindResult::Status::NoneFound : FindResult::Status::Found;
            // Reasons gathered from servers that failed earlier are dropped once one has answered.
            result.why.clear();
            return result;
        }
        result.why += (result.why.empty() ? "" : "; ") + error;
    }
    // With no servers the loop never ran, so `why` would otherwise be empty.
    if (servers.empty()) result.why = "no directory server is named";
    result.status = FindResult::Status::NoServer;
    return result;
}

std::vector<std::string> findResultLines(const FindResult& result, std::string_view text) {
    const std::string quoted = "\"" + std::string(text) + "\"";
    switch (result.status) {
    case FindResult::Status::Found: {
        std::vector<std::string> lines = searchTableLines(result.stations);
        // The count is that of the stations listed, as the total number of matches is not known
        // here.
        if (result.cutShort)
            lines.push_back("(only the first " + std::to_string(result.stations.size()) + " stations are shown)");
        return lines;
    }
    case FindResult::Status::NoneFound: return {"no station in the directory matches " + quoted};
    case FindResult::Status::NoServer: return {"no directory server answered the search for " + quoted + ": " + result.why};
    case FindResult::Status::Stopped: return {"the search for " + quoted + " was stopped"};
    case FindResult::Status::BadText: return {"cannot search for " + quoted + ": " + result.why};
    }
    return {};
}

}  // namespace host::calls
