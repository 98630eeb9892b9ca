/*
 * Asks directory servers for a station's entry, or reports a station's port to them, over one
 * short TCP connection per request. lookUp and registerPort work alike: they encode the request,
 * run it through exchange with one server after another and stop at the first answer that settles
 * the matter. Troubles on the way are gathered into one text for the operator, used when the list
 * runs out. Nothing is kept between calls, and the calling thread blocks meanwhile. The remaining
 * functions turn written server lists, numbers and PINs into checked values.
 */
#include "host/lines/itelex/itelex_directory.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/lines/itelex/itelex_packet.h"
#include "host/lines/tcp_socket.h"

namespace host::itelex {
namespace {

constexpr uint8_t PEER_QUERY = 0x03, PEER_NOT_FOUND = 0x04, PEER_REPLY_V1 = 0x05;
constexpr uint8_t CLIENT_UPDATE = 0x01, ADDRESS_CONFIRM = 0x02;
// 0x64 is 100, the sum of the reply's fields: 4 + 40 + 2 + 1 + 40 + 4 + 2 + 1 + 2 + 4.
constexpr std::size_t PEER_REPLY_LENGTH = 0x64;

// The low byte comes first: 23 2E gives 0x2E23, which is 11811.
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// A NUL-padded ISO 8859-1 field as UTF-8, without control bytes.
std::string latin1Field(const uint8_t* p, std::size_t size) {
    std::string out;
    // The size bounds the loop, since a name that fills its field has no NUL after it.
    for (std::size_t i = 0; i < size && p[i] != 0; ++i) {
        const uint8_t b = p[i];
        // Control bytes, 0x80 to 0x9F among them, become question marks, so a server's text cannot
        // steer the operator's screen.
        if (b < 0x20 || (b >= 0x7F && b < 0xA0)) out += '?';
        else if (b < 0x80) out += char(b);
        else {
            // From 0xA0 up a character takes two UTF-8 bytes: 0xFC gives 0xC0 | 3 = 0xC3, then
            // 0x80 | 0x3C = 0xBC.
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string dotted(const uint8_t* p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
}

// Each server's trouble, one after the other.
void addTrouble(std::string& troubles, const std::string& one) { troubles += (troubles.empty() ? "" : "; ") + one; }

// One exchange with one server: the request out, then a header and its data in, each within
// the time-out. False with `error` in words.
bool exchange(const DirectoryServer& server, const std::string& request, int timeoutMs, const Interrupt& interrupt,
              uint8_t& type, std::vector<uint8_t>& data, std::string& error) {
    const std::string where = lines::hostPort(server.host, server.port);
    lines::SocketOptions options;
    // The time-outs set below work only on a blocking socket; on a non-blocking one the first recv
    // would fail at once with EAGAIN.
    options.nonBlocking = false;
    const lines::Connection c = lines::connectTo(server.host, server.port, interrupt.wakeFd, timeoutMs, options,
                                                 interrupt.giveUp);
    if (c.fd < 0) {
        error = where + ": " + (c.why.empty() ? std::string("given up") : c.why);
        return false;
    }
    // Whole seconds and the rest in microseconds: 4500 ms becomes 4 s and 500000 us.
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(c.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(c.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // MSG_NOSIGNAL turns a connection closed by the server into an error here instead of a SIGPIPE
    // that would end the process. A request sent only in part counts as failed.
    bool ok = ::send(c.fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    // TCP may deliver a packet in pieces, so this reads on until the full size is there.
    auto readExactly = [&](uint8_t* into, std::size_t size) {
        std::size_t have = 0;
        while (have < size) {
            const ssize_t n = ::recv(c.fd, into + have, size - have, 0);
            if (n < 0 && errno == EINTR) continue;
            // Zero means that the server closed early, a negative value an error or the time-out;
            // either way the packet is incomplete.
            if (n <= 0) return false;
            have += std::size_t(n);
        }
        return true;
    };
    uint8_t header[2] = {0, 0};
    if (ok) ok = readExactly(header, 2);
    if (ok) {
        type = header[0];
        // The length byte limits the data to 255 bytes. With length 0, as in Peer_not_found, the
        // read below succeeds without calling recv.
        data.assign(header[1], 0);
        ok = readExactly(data.data(), data.size());
    }
    ::close(c.fd);
    if (!ok) error = where + ": no answer in time";
    return ok;
}

}  // namespace

std::vector<DirectoryServer> publicDirectoryServers() {
    return {{"tlnserv.teleprinter.net", DIRECTORY_PORT},
            {"tlnserv2.teleprinter.net", DIRECTORY_PORT},
            {"tlnserv3.teleprinter.net", DIRECTORY_PORT}};
}

std::optional<std::vector<DirectoryServer>> parseDirectoryServers(std::string_view text, std::string& error) {
    std::vector<DirectoryServer> servers;
    // Runs once per comma-separated piece, so a trailing comma leaves an empty last piece, which
    // is refused as a missing host. In "a,b:99" the first server keeps the default port 11811 and
    // the second gets 99.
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

std::string encodePeerQuery(uint32_t number) {
    // The braces make a string of these two bytes; parentheses would choose the constructor that
    // repeats one character. The length 5 is the number's four bytes and the version's one.
    std::string out{char(PEER_QUERY), 5};
    appendU32(out, number);
    out += char(1);
    return out;
}

std::optional<DirectoryEntry> decodePeerReply(const uint8_t* data, std::size_t size, std::string& error) {
    // This check covers every fixed offset below, the highest being 93. Extra bytes after the 100
    // are ignored.
    if (size < PEER_REPLY_LENGTH) {
        error = "a short answer (" + std::to_string(size) + " bytes)";
        return std::nullopt;
    }
    DirectoryEntry e;
    e.number = u32(data);
    e.name = latin1Field(data + 4, 40);
    // The name ends at byte 43; the two flag bytes, 44 and 45, are skipped.
    e.type = data[46];
    const std::string hostName = latin1Field(data + 47, 40);
    const std::string address = dotted(data + 87);
    e.port = u16(data + 91);
    e.extension = data[93];
    // The type decides which of the two fields is the one to call; the other is dropped.
    switch (e.type) {
    case 1:
    case 3: e.host = hostName; break;
    case 2:
    case 4:
    case 5: e.host = address; break;
    case 0: error = "its entry is deleted"; return std::nullopt;
    case 6: error = "it is reached by e-mail, not by a call"; return std::nullopt;
    default: error = "its entry is of a type unknown here (" + std::to_string(e.type) + ")"; return std::nullopt;
    }
    // An entry may be of a callable type and still have an empty host name or port 0, which
    // nothing could connect to.
    if (e.host.empty() || e.port == 0) {
        error = "its entry names no host and port";
        return std::nullopt;
    }
    return e;
}

std::string encodeClientUpdate(uint32_t number, uint16_t pin, uint16_t port) {
    // The length 8 is number 4, PIN 2 and port 2, so a field added here must change it as well.
    std::string out{char(CLIENT_UPDATE), 8};
    appendU32(out, number);
    appendU16(out, pin);
    appendU16(out, port);
    return out;
}

LookupResult lookUp(const std::vector<DirectoryServer>& servers, uint32_t number, int timeoutMs,
                    const Interrupt& interrupt) {
    LookupResult result;
    std::string unreachable;
    for (const auto& server : servers) {
        // Checked before each server, so a stopping line does not start another exchange.
        if (interrupt.giveUp()) break;
        uint8_t type = 0;
        std::vector<uint8_t> data;
        std::string error;
        if (!exchange(server, encodePeerQuery(number), timeoutMs, interrupt, type, data, error)) {
            addTrouble(unreachable, error);
            continue;
        }
        // One server's word that the number is unknown is final: the servers after it are not
        // asked.
        if (type == PEER_NOT_FOUND) {
            result.error = "number " + std::to_string(number) + " is not in the directory";
            return result;
        }
        // An answer of another type says nothing about the number, so the next server gets its
        // turn.
        if (type != PEER_REPLY_V1) {
            addTrouble(unreachable,
                       lines::hostPort(server.host, server.port) + ": an answer of type " + std::to_string(type));
            continue;
        }
        // A reply also ends the search when its entry cannot be called; the entry then stays empty
        // and the decoder's reason goes into the error.
        result.entry = decodePeerReply(data.data(), data.size(), error);
        if (!result.entry) result.error = "number " + std::to_string(number) + " cannot be called: " + error;
        return result;
    }
    result.error = "no directory server answered (" + unreachable + ")";
    return result;
}

RegisterResult registerPort(const std::vector<DirectoryServer>& servers, uint32_t number, uint16_t pin, uint16_t port,
                            int timeoutMs, const Interrupt& interrupt) {
    RegisterResult result;
    std::string failures;
    for (const auto& server : servers) {
        if (interrupt.giveUp()) break;
        uint8_t type = 0;
        std::vector<uint8_t> data;
        std::string error;
        const std::string where = lines::hostPort(server.host, server.port);
        if (!exchange(server, encodeClientUpdate(number, pin, port), timeoutMs, interrupt, type, data, error)) {
            addTrouble(failures, error);
            continue;
        }
        // The four bytes are checked before dotted reads them. One confirmation is enough, and the
        // remaining servers are not told.
        if (type == ADDRESS_CONFIRM && data.size() >= 4) {
            result.ok = true;
            result.address = dotted(data.data());
            result.server = where;
            return result;
        }
        // Anything else is the server's refusal (a wrong PIN among the reasons): never say the PIN.
        addTrouble(failures, where + ": refused (an answer of type " + std::to_string(type) + ")");
    }
    result.error = failures.empty() ? "no directory server named" : failures;
    return result;
}

std::optional<uint32_t> parseNumber(std::string_view text) {
    // The largest 32-bit number, 4294967295, has ten digits. The limit also keeps the sum far
    // below what 64 bits hold, so it cannot wrap before the range check.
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
    const auto value = parseNumber(text);
    // parseNumber allows 32 bits but the packet has 16 for the PIN: 65536 would be cut to 0
    // without this check.
    if (!value || *value == 0 || *value > 65535) return std::nullopt;
    return uint16_t(*value);
}

}  // namespace host::itelex
