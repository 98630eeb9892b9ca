// The i-Telex directory (TNS): the servers that know, for every number on the network, the
// host, port and extension of its station, and where a station registers its own port.
// TCP, little-endian, a type byte and a length byte before each packet:
//   Peer_query      03 05  number (u32), version 01
//   Peer_not_found  04 00
//   Peer_reply_v1   05 64  number (u32), name (40 bytes, ISO 8859-1, NUL-padded), flags (u16),
//                          type (u8), host name (40 bytes), IPv4 address (4 bytes), port (u16),
//                          extension (u8, the direct-dial byte), PIN (u16, ignored), last change (u32)
//   Client_update   01 08  number (u32), PIN (u16), port (u16)
//   Address_confirm 02 04  the address the server saw (4 bytes)
//   Error           FF n   the server's words
// Each server is tried in turn, each with a few seconds' time-out for its connection and its
// answer together, and the exchange as a whole (all the servers) has one deadline; a stop
// (the wake descriptor readable and `giveUp` true) ends it at once. The packets are the codec's
// (itelex_codec.h). The PIN travels only in the Client_update and is never put into a message.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/lines/itelex/itelex_codec.h"

namespace host::itelex {

inline constexpr uint16_t DIRECTORY_PORT = 11811;
inline constexpr int DIRECTORY_TIMEOUT_MS = 4000;    // one server's connection and answer
inline constexpr int DIRECTORY_DEADLINE_MS = 10000;  // a whole look-up or registration

struct DirectoryServer {
    std::string host;
    uint16_t port = DIRECTORY_PORT;
};

// The network's public directory servers.
std::vector<DirectoryServer> publicDirectoryServers();

// `HOST[:PORT][,HOST[:PORT]...]`; none with `error` set.
std::optional<std::vector<DirectoryServer>> parseDirectoryServers(std::string_view text, std::string& error);

struct LookupResult {
    std::optional<DirectoryEntry> entry;
    std::string error;  // in words: not found, or why no server answered
};
// What may cut a directory exchange short: `wakeFd` readable and `giveUp` true (the line stops).
struct Interrupt {
    int wakeFd = -1;
    std::function<bool()> giveUp = [] { return false; };
    std::function<void(const std::string&)> trace;  // each packet of the exchange, for the line's trace
};

// Asks each server in turn, each for at most `timeoutMs`, all of them within `deadlineMs`.
LookupResult lookUp(const std::vector<DirectoryServer>& servers, uint32_t number, int timeoutMs = DIRECTORY_TIMEOUT_MS,
                    const Interrupt& interrupt = {}, int deadlineMs = DIRECTORY_DEADLINE_MS);

struct RegisterResult {
    bool ok = false;
    std::string address;  // the address the server saw, when ok
    std::string server;   // the one that answered
    std::string error;    // in words
};
RegisterResult registerPort(const std::vector<DirectoryServer>& servers, uint32_t number, uint16_t pin, uint16_t port,
                            int timeoutMs = DIRECTORY_TIMEOUT_MS, const Interrupt& interrupt = {},
                            int deadlineMs = DIRECTORY_DEADLINE_MS);

// A number as the operator writes it: digits only, within 32 bits.
std::optional<uint32_t> parseNumber(std::string_view text);
// A PIN: 1 to 65535. From a file: its first line, blanks around it dropped.
std::optional<uint16_t> parsePin(std::string_view text);

}  // namespace host::itelex
