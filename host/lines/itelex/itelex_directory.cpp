/*
 * Asks directory servers, one after another, where a number's station is or to record a station's
 * port, and parses the server lists, numbers and PINs given as text. lookUp and registerPort run
 * the same loop: exchange() sends one packet and reads one back, a failed server adds its words to
 * a growing list of troubles, and a conclusive answer returns at once. The deadline is fixed
 * before the first server, and each server's own limit is cut to fit it. Both block the calling
 * thread until they have an outcome, so a stop has to come through Interrupt.
 */
#include "host/lines/itelex/itelex_directory.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <variant>
#include <cerrno>
#include <cstring>

#include "host/calls/refusal_words.h"
#include "host/lines/itelex/itelex_packet.h"
#include "host/lines/tcp_socket.h"

namespace host::itelex {
namespace {

// Each server's trouble, one after the other.
void addTrouble(std::string& troubles, const std::string& one) { troubles += (troubles.empty() ? "" : "; ") + one; }

using Clock = std::chrono::steady_clock;

// One exchange with one server: connected, the request out, then a header and its data in,
// all by `until`. False with `error` in words.
bool exchange(const DirectoryServer& server, const DirectoryRequest& asked, Clock::time_point until,
              const Interrupt& interrupt, DirectoryAnswer& answer, std::string& error) {
    std::string request;
    encode(asked, request);
    const std::string where = lines::hostPort(server.host, server.port);
    lines::SocketOptions options;
    options.nonBlocking = false;
    // The time left may have run down to zero or below by now; at least 1 ms is passed so that the
    // time-out stays positive.
    const lines::Connection c = lines::connectTo(server.host, server.port, interrupt.wakeFd,
                                                 std::max(1, lines::msUntil(until)), options, interrupt.giveUp);
    if (c.fd < 0) {
        error = where + ": " + (interrupt.giveUp() || c.why.empty() ? std::string("given up") : c.why);
        return false;
    }
    // The answer is waited for until then, and no longer once the wait is given up.
    bool interrupted = false;
    // Waits for the server's bytes, recomputing the time left on each round, so that repeated
    // wake-ups cannot stretch the limit. With the default wakeFd of -1, poll ignores the second
    // entry and only the server or the clock ends the wait.
    auto readable = [&] {
        while (true) {
            const int left = lines::msUntil(until);
            pollfd fds[2] = {{c.fd, POLLIN, 0}, {interrupt.wakeFd, POLLIN, 0}};
            if (left <= 0 || ::poll(fds, 2, left) <= 0) return false;
            // The server's side is looked at first: bytes that have come are read even if a stop
            // arrives together with them. A hang-up lands here too, and recv then reports it.
            if (fds[0].revents) return true;
            if (interrupt.giveUp()) {
                interrupted = true;
                return false;
            }
            // A wake-up without giveUp is not a stop. Its bytes are drained, or poll would return
            // at once again and again; the descriptor has to be non-blocking, as the dialer's pipe
            // is, for this loop to end.
            char drain[64];
            while (::read(interrupt.wakeFd, drain, sizeof drain) > 0) {
            }
        }
    };
    if (interrupt.trace) interrupt.trace("directory " + where + " <- " + describe(asked));
    // The request must go out in one piece, so a short count is a failure. MSG_NOSIGNAL turns a
    // connection closed by the server into an error instead of a SIGPIPE for the process.
    bool ok = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(request.size());
    // TCP may deliver a packet in pieces, so this gathers until `size` bytes are there. A size of
    // 0 succeeds without waiting, which a packet with no data, such as 04 00, relies on.
    auto readExactly = [&](uint8_t* into, std::size_t size) {
        std::size_t have = 0;
        while (have < size) {
            if (!readable()) return false;
            const ssize_t n = ::recv(c.fd, into + have, size - have, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return false;
            have += std::size_t(n);
        }
        return true;
    };
    uint8_t header[2] = {0, 0};
    if (ok) ok = readExactly(header, 2);
    std::vector<uint8_t> data;
    if (ok) {
        // The length is one byte, so the server can make this at most 255 bytes.
        data.assign(header[1], 0);
        ok = readExactly(data.data(), data.size());
    }
    ::close(c.fd);
    if (ok) answer = decodeDirectory(header[0], data);
    if (ok && interrupt.trace) interrupt.trace("directory " + where + " -> " + describe(answer));
    if (!ok) error = where + (interrupted ? ": given up" : ": no answer in time");
    return ok;
}

}  // namespace

std::vector<DirectoryServer> publicDirectoryServers() {
    return {{"tlnserv.teleprinter.net", DIRECTORY_PORT},
            {"tlnserv2.teleprinter.net", DIRECTORY_PORT},
            {"tlnserv3.teleprinter.net", DIRECTORY_PORT}};
}

// Takes one entry per round up to the next comma. \"a:4000,b\" gives a with port 4000, then b with
// DIRECTORY_PORT. An empty entry is an error, so \"a,\" is refused as a whole, as is an empty
// text.
std::optional<std::vector<DirectoryServer>> parseDirectoryServers(std::string_view text, std::string& error) {
    std::vector<DirectoryServer> servers;
    while (true) {
        const std::size_t comma = text.find(',');
        std::string_view one = text.substr(0, comma);
        DirectoryServer server;
        const std::size_t colon = one.rfind(':');
        if (colon != std::string_view::npos) {
            const auto port = lines::parsePort(one.substr(colon + 1));
            if (!port) {
                error = "the directory server '" + std::string(one) + "' needs a port from 1 to 65535";
                return std::nullopt;
            }
            server.port = *port;
            one = one.substr(0, colon);
        }
        if (one.empty()) {
            error = "a directory server needs a host: HOST[:PORT][,HOST[:PORT]...]";
            return std::nullopt;
        }
        server.host = std::string(one);
        servers.push_back(server);
        if (comma == std::string_view::npos) break;
        text = text.substr(comma + 1);
    }
    return servers;
}

namespace {

// Each server's time for its exchange: its own time-out, within what is left of the deadline.
Clock::time_point serverUntil(int timeoutMs, Clock::time_point deadline) {
    // With 4000 ms a server and 10000 ms in all, two servers that use up their time leave the
    // third 2000 ms.
    return std::min(Clock::now() + std::chrono::milliseconds(timeoutMs), deadline);
}

Clock::time_point deadlineIn(int deadlineMs) { return Clock::now() + std::chrono::milliseconds(deadlineMs); }

// Said when the deadline left servers unasked.
void addUnasked(std::string& troubles, std::size_t asked, std::size_t servers, int deadlineMs) {
    if (asked < servers)
        addTrouble(troubles, "no time left to ask the other " + std::to_string(servers - asked) + " within the exchange's " +
                                 std::to_string(deadlineMs) + " ms");
}

}  // namespace

LookupResult lookUp(const std::vector<DirectoryServer>& servers, uint32_t number, int timeoutMs,
                    const Interrupt& interrupt, int deadlineMs) {
    LookupResult result;
    std::string unreachable;
    const auto deadline = deadlineIn(deadlineMs);
    std::size_t asked = 0;
    for (const auto& server : servers) {
        // Checked before `asked` is counted, so a server passed over here is reported as unasked
        // and not as one that failed.
        if (interrupt.giveUp() || Clock::now() >= deadline) break;
        ++asked;
        DirectoryAnswer answer;
        std::string error;
        if (!exchange(server, PeerQuery{number}, serverUntil(timeoutMs, deadline), interrupt, answer, error)) {
            addTrouble(unreachable, error);
            continue;
        }
        // Not found is final: the remaining servers are not asked for a second opinion. The dialer
        // searches this message for \"is not in the directory\", so the two must change together.
        if (std::holds_alternative<PeerNotFound>(answer)) {
            result.error = "number " + std::to_string(number) + " is not in the directory";
            return result;
        }
        const auto* reply = std::get_if<PeerReply>(&answer);
        // An answer of another kind counts as this server's trouble, and the next one gets its
        // turn.
        if (!reply) {
            addTrouble(unreachable, lines::hostPort(server.host, server.port) + ": " + describe(answer));
            continue;
        }
        result.entry = reply->entry;
        // A reply without an entry is final as well; its reason goes to the operator in place of
        // an address.
        if (!result.entry) result.error = "number " + std::to_string(number) + " cannot be called: " + reply->why;
        return result;
    }
    // After a stop, servers left over were not skipped for lack of time, so nothing is said of
    // them.
    if (!interrupt.giveUp()) addUnasked(unreachable, asked, servers.size(), deadlineMs);
    result.error = "no directory server answered (" + unreachable + ")";
    return result;
}

// Works like lookUp, except that a refusal does not end the round: the next server is still asked,
// and the first to confirm wins. If none does, `error` holds each failed server's words in the
// order asked.
RegisterResult registerPort(const std::vector<DirectoryServer>& servers, uint32_t number, uint16_t pin, uint16_t port,
                            int timeoutMs, const Interrupt& interrupt, int deadlineMs) {
    RegisterResult result;
    std::string failures;
    const auto deadline = deadlineIn(deadlineMs);
    std::size_t asked = 0;
    for (const auto& server : servers) {
        if (interrupt.giveUp() || Clock::now() >= deadline) break;
        ++asked;
        DirectoryAnswer answer;
        std::string error;
        const std::string where = lines::hostPort(server.host, server.port);
        if (!exchange(server, ClientUpdate{number, pin, port}, serverUntil(timeoutMs, deadline), interrupt, answer,
                      error)) {
            addTrouble(failures, error);
            continue;
        }
        if (const auto* confirmed = std::get_if<AddressConfirm>(&answer)) {
            result.ok = true;
            result.address = confirmed->address;
            result.server = where;
            return result;
        }
        // Anything else is the server's refusal (a wrong PIN among the reasons): never say the PIN.
        if (const auto* refused = std::get_if<DirectoryError>(&answer))
            addTrouble(failures, where + " refused number " + std::to_string(number) + ": " +
                                     calls::refusalReason(refused->text));
        else
            addTrouble(failures, where + ": refused (" + describe(answer) + ")");
    }
    if (!interrupt.giveUp()) addUnasked(failures, asked, servers.size(), deadlineMs);
    result.error = failures.empty() ? "no directory server named" : failures;
    return result;
}

std::optional<uint32_t> parseNumber(std::string_view text) {
    // Ten digits are enough for 32 bits and keep the sum below far within 64 bits, so it cannot
    // wrap before the range check. 4294967295 passes and 4294967296 is refused; leading zeros are
    // accepted, so \"007\" is 7.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + uint64_t(ch - '0');
    }
    if (value > 0xFFFFFFFFu) return std::nullopt;
    return uint32_t(value);
}

std::optional<uint16_t> parsePin(std::string_view text) {
    // Without a line end this is npos, and substr then keeps the whole text.
    const std::size_t end = text.find_first_of("\r\n");
    text = text.substr(0, end);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // Blanks are dropped only at the ends: \" 1234 \" gives 1234, while \"12 34\" fails on the
    // blank between. Zero and anything above 65535 are refused before the cast to 16 bits could
    // cut them.
    const auto value = parseNumber(text);
    if (!value || *value == 0 || *value > 65535) return std::nullopt;
    return uint16_t(*value);
}

}  // namespace host::itelex
