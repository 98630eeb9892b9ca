// Every packet the station reads or writes on the i-Telex network, as a typed value: those of a
// call, of the centralex relay's link and of the directory. Each is parsed from its type and
// data here and built here, so that no other file reads or writes a packet's bytes; the
// five bits of a code are turned here, the same way in both directions. The framing (a type
// byte, a length byte, the data) is itelex_packet.h's.
//
// `describe` writes a packet for the trace, in words with its fields; a PIN is written "****".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "host/lines/itelex/itelex_packet.h"

namespace host::itelex {

// --- A call ---
struct Heartbeat {};
struct DirectDial {
    uint8_t extension = 0;  // the direct-dial byte (itelex_packet.h's extensionText says it in digits)
};
struct BaudotData {
    std::vector<uint8_t> codes;  // as the adapter has them; up to 50 a packet when built
};
struct EndCall {
    std::string reason;  // "" none
};
struct Reject {
    std::string reason;  // "occ", "abs", "na", "der", "nc" or another text
};
struct Acknowledge {
    uint8_t count = 0;  // the far-end codes printed, modulo 256
};
struct Version {
    uint8_t protocol = PROTOCOL_VERSION;
    std::string name;  // the software's, "" none
};
struct OtherPacket {  // self test, remote configuration, the types without a meaning here
    uint8_t type = 0;
    std::vector<uint8_t> data;
};
using CallPacket = std::variant<Heartbeat, DirectDial, BaudotData, EndCall, Reject, Acknowledge, Version, OtherPacket>;

CallPacket decodeCall(const Packet& packet);
// Appends the packet (a Baudot packet of more than 50 codes as several packets).
void encode(const CallPacket& packet, std::string& out);

// --- The centralex relay's link (its heartbeat and reject are a call's) ---
struct ConnectRemote {
    uint32_t number = 0;
    uint16_t pin = 0;
};
struct RemoteConfirm {};
struct RemoteCall {};
struct AcceptCallRemote {};
using RelayPacket = std::variant<ConnectRemote, RemoteConfirm, RemoteCall, AcceptCallRemote, Heartbeat, Reject, OtherPacket>;

RelayPacket decodeRelay(uint8_t type, const std::string& data);
void encode(const RelayPacket& packet, std::string& out);

// --- The directory ---
struct DirectoryEntry {
    uint32_t number = 0;
    std::string name;   // ISO 8859-1 as UTF-8
    uint8_t type = 0;   // 1 i-Telex by host name, 2 and 5 by address, 3 text by host name, 4 text by address
    std::string host;   // the host name or the dotted address to call, as the type says
    uint16_t port = 0;
    uint8_t extension = 0;  // the direct-dial byte
    bool plainText() const { return type == 3 || type == 4; }
};
struct PeerQuery {
    uint32_t number = 0;
    uint8_t version = 1;
};
struct ClientUpdate {
    uint32_t number = 0;
    uint16_t pin = 0;
    uint16_t port = 0;
};
using DirectoryRequest = std::variant<PeerQuery, ClientUpdate>;
void encode(const DirectoryRequest& request, std::string& out);

struct PeerNotFound {};
struct PeerReply {
    std::optional<DirectoryEntry> entry;  // none when it names no station to call
    std::string why;                      // then why not, in words
};
struct AddressConfirm {
    std::string address;  // the address the server saw, dotted
};
struct DirectoryError {
    std::string text;
};
using DirectoryAnswer = std::variant<PeerNotFound, PeerReply, AddressConfirm, DirectoryError, OtherPacket>;
DirectoryAnswer decodeDirectory(uint8_t type, const std::vector<uint8_t>& data);

// For the trace.
std::string describe(const CallPacket& packet);
std::string describe(const RelayPacket& packet);
std::string describe(const DirectoryRequest& request);
std::string describe(const DirectoryAnswer& answer);

}  // namespace host::itelex
