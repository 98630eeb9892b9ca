/*
 * Turns the data of framed packets into typed values and typed values into framed bytes, for three
 * separate conversations: a call, the relay's link and the directory. Incoming data goes through
 * decodeCall, decodeRelay or decodeDirectory, which pick a variant alternative by the type byte;
 * an unknown type is kept whole as OtherPacket instead of being refused. Outgoing values go
 * through an encode overload, which appends to the caller's buffer by way of appendPacket, so
 * several packets can queue in one string. No state is held between calls, so decoding, encoding
 * and describing can happen in any order.
 */
#include "host/lines/itelex/itelex_codec.h"

#include <algorithm>
#include <cstdio>

#include "telecode/telecode.h"

namespace host::itelex {
namespace {

constexpr uint8_t CONNECT_REMOTE = 0x81, REMOTE_CONFIRM = 0x82, REMOTE_CALL = 0x83, ACCEPT_CALL_REMOTE = 0x84;
// These numbers have a meaning only on the directory's connection. 0x04 says here that a peer was
// not found, but on the relay's link it is a reject, so data must go to the decoder of the
// conversation it came from.
constexpr uint8_t CLIENT_UPDATE = 0x01, ADDRESS_CONFIRM = 0x02, PEER_QUERY = 0x03, PEER_NOT_FOUND = 0x04,
                  PEER_REPLY_V1 = 0x05, DIRECTORY_ERROR = 0xFF;
constexpr std::size_t PEER_REPLY_LENGTH = 0x64;

// Joins several lambdas into one visitor for std::visit. An alternative added to a variant without
// a lambda for it here stops the build, so a new packet type cannot be forgotten in encode or
// describe.
template <class... Fs> struct Overload : Fs... { using Fs::operator()...; };
template <class... Fs> Overload(Fs...) -> Overload<Fs...>;

// A code's five bits in reverse order: the first bit on the line, the adapter's bit 0, is bit 4
// of the byte on the network. The same turn serves both ways.
uint8_t turned(uint8_t code) { return reverseCode(code & telecode::CODE_MASK); }

// Length byte and data are cut at the same 255, so they agree even for longer input: 300 bytes go
// out as length 255 and the first 255 bytes. Without the cut the length byte would wrap to 44 and
// the reader would take the rest for new packets.
void appendPacket(std::string& out, uint8_t type, std::string_view data) {
    out += char(type);
    out += char(uint8_t(std::min<std::size_t>(data.size(), 255)));
    out += data.substr(0, 255);
}
void appendU16(std::string& out, uint16_t value) {
    out += char(value & 0xFF);
    out += char(value >> 8);
}
// Lowest byte first, whatever the byte order of this computer: 0x00012345 goes out as 45 23 01 00.
// u32 reads it back the same way.
void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += char((value >> (8 * i)) & 0xFF);
}
uint16_t u16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Each byte is widened to uint32_t before its shift; as a plain int, a top byte of 80h or more
// would be shifted into the sign bit.
uint32_t u32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Text up to the first 00h byte, anything but printable ASCII shown as '?'.
std::string asciiText(const uint8_t* p, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && p[i] != 0; ++i) out += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
    return out;
}

// A NUL-padded ISO 8859-1 field as UTF-8, without control bytes.
std::string latin1Field(const uint8_t* p, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && p[i] != 0; ++i) {
        const uint8_t b = p[i];
        if (b < 0x20 || (b >= 0x7F && b < 0xA0)) out += '?';
        else if (b < 0x80) out += char(b);
        else {
            // ISO 8859-1 codes from A0h up equal their Unicode code points and take two bytes in
            // UTF-8: E9h becomes C3 A9. A full field of 40 bytes can so grow to 80.
            out += char(0xC0 | (b >> 6));
            out += char(0x80 | (b & 0x3F));
        }
    }
    return out;
}

std::string dotted(const uint8_t* p) {
    return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." + std::to_string(p[3]);
}

std::string hex(const std::vector<uint8_t>& data) {
    std::string out;
    // Room for a space, two digits and the closing NUL.
    char byte[4];
    for (uint8_t b : data) {
        std::snprintf(byte, sizeof byte, "%s%02X", out.empty() ? "" : " ", b);
        out += byte;
    }
    return out;
}

std::string other(const OtherPacket& p) {
    char type[8];
    std::snprintf(type, sizeof type, "%02Xh", p.type);
    return std::string("type ") + type + " (" + std::to_string(p.data.size()) + " bytes" +
           (p.data.empty() ? "" : ": " + hex(p.data)) + ")";
}

// Reads the fixed layout of a directory entry. Either `entry` is set, or it stays empty and `why`
// says what kept the station from being called; the entry is built in a local and handed over only
// after the last check.
PeerReply peerReply(const std::vector<uint8_t>& bytes) {
    PeerReply reply;
    // This one check covers every fixed offset below, the highest being 93. Bytes past the
    // expected length are ignored.
    if (bytes.size() < PEER_REPLY_LENGTH) {
        reply.why = "a short answer (" + std::to_string(bytes.size()) + " bytes)";
        return reply;
    }
    const uint8_t* data = bytes.data();
    DirectoryEntry e;
    e.number = u32(data);
    e.name = latin1Field(data + 4, 40);
    e.type = data[46];
    const std::string hostName = latin1Field(data + 47, 40);
    // The four address bytes stand in written order, first part first, unlike the little-endian
    // number and port.
    const std::string address = dotted(data + 87);
    e.port = u16(data + 91);
    e.extension = data[93];
    // The entry carries both a host name and an address, and the type decides which one is
    // dialled; the other is dropped.
    switch (e.type) {
    case 1:
    case 3: e.host = hostName; break;
    case 2:
    case 4:
    case 5: e.host = address; break;
    case 0: reply.why = "its entry is deleted"; return reply;
    case 6: reply.why = "it is reached by e-mail, not by a call"; return reply;
    default: reply.why = "its entry is of a type unknown here (" + std::to_string(e.type) + ")"; return reply;
    }
    if (e.host.empty() || e.port == 0) {
        reply.why = "its entry names no host and port";
        return reply;
    }
    reply.entry = e;
    return reply;
}

}  // namespace

// Only the first `length` bytes of the data count. A direct dial or acknowledge without its one
// byte leaves the switch and comes back as OtherPacket, so data[0] is not read when there is none.
CallPacket decodeCall(const Packet& p) {
    const uint8_t* data = p.data.data();
    switch (p.type) {
    case HEARTBEAT: return Heartbeat{};
    case DIRECT_DIAL: if (p.length >= 1) return DirectDial{data[0]}; break;
    case BAUDOT_DATA: {
        BaudotData baudot;
        for (std::size_t i = 0; i < p.length; ++i) baudot.codes.push_back(turned(data[i]));
        return baudot;
    }
    case END: return EndCall{asciiText(data, p.length)};
    case REJECT: return Reject{asciiText(data, p.length)};
    case ACKNOWLEDGE: if (p.length >= 1) return Acknowledge{data[0]}; break;
    case VERSION:
        // An empty version packet still counts as a version, with protocol 0 and no name.
        // Returning here also keeps `length - 1` below from wrapping around.
        if (p.length == 0) return Version{0, {}};
        return Version{data[0], asciiText(data + 1, p.length - 1u)};
    default: break;
    }
    return OtherPacket{p.type, std::vector<uint8_t>(data, data + p.length)};
}

void encode(const CallPacket& packet, std::string& out) {
    std::visit(Overload{
                   [&](const Heartbeat&) { appendPacket(out, HEARTBEAT, {}); },
                   [&](const DirectDial& d) { appendPacket(out, DIRECT_DIAL, std::string(1, char(d.extension))); },
                   [&](const BaudotData& b) {
                       // Splits long input in order: 120 codes at 50 a packet become packets of
                       // 50, 50 and 20. With no codes the loop does not run and nothing is
                       // appended, not even an empty packet.
                       for (std::size_t at = 0; at < b.codes.size(); at += MAX_BAUDOT_CODES) {
                           const std::size_t n = std::min(b.codes.size() - at, MAX_BAUDOT_CODES);
                           std::string data;
                           for (std::size_t i = 0; i < n; ++i) data += char(turned(b.codes[at + i]));
                           appendPacket(out, BAUDOT_DATA, data);
                       }
                   },
                   [&](const EndCall& e) { appendPacket(out, END, e.reason); },
                   [&](const Reject& r) { appendPacket(out, REJECT, std::string_view(r.reason).substr(0, MAX_REJECT_REASON)); },
                   [&](const Acknowledge& a) { appendPacket(out, ACKNOWLEDGE, std::string(1, char(a.count))); },
                   [&](const Version& v) {
                       // The protocol, then the name, NUL-terminated and cut to the packet's room.
                       std::string data(1, char(v.protocol));
                       // The 2 bytes kept free are the protocol byte in front and the NUL behind.
                       data += v.name.substr(0, MAX_VERSION_LENGTH - 2);
                       data += '\0';
                       appendPacket(out, VERSION, data);
                   },
                   [&](const OtherPacket& o) { appendPacket(out, o.type, std::string(o.data.begin(), o.data.end())); },
               },
               packet);
}

RelayPacket decodeRelay(uint8_t type, const std::string& data) {
    // Read as unsigned bytes: where char is signed, a byte such as 81h would turn negative and
    // spoil the numbers put together from it.
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    switch (type) {
    // Four bytes of number and two of PIN; with fewer the packet becomes OtherPacket.
    case CONNECT_REMOTE: if (data.size() >= 6) return ConnectRemote{u32(bytes), u16(bytes + 4)}; break;
    case REMOTE_CONFIRM: return RemoteConfirm{};
    case REMOTE_CALL: return RemoteCall{};
    case ACCEPT_CALL_REMOTE: return AcceptCallRemote{};
    case HEARTBEAT: return Heartbeat{};
    case REJECT:
    case END:
    // Three types fold into one value, so the type that arrived is lost: encoding the result
    // writes a REJECT.
    case DIRECTORY_ERROR: return Reject{asciiText(bytes, data.size())};  // the relay's refusal, with its reason
    default: break;
    }
    return OtherPacket{type, std::vector<uint8_t>(bytes, bytes + data.size())};
}

// Heartbeat, Reject and OtherPacket are wrapped in CallPacket so that a call's encoder writes
// them, with its cut of the reject reason. The wrapping must be spelled out, as each of them
// converts to both variants and a bare call would be ambiguous.
void encode(const RelayPacket& packet, std::string& out) {
    std::visit(Overload{
                   [&](const ConnectRemote& c) {
                       std::string data;
                       appendU32(data, c.number);
                       appendU16(data, c.pin);
                       appendPacket(out, CONNECT_REMOTE, data);
                   },
                   [&](const RemoteConfirm&) { appendPacket(out, REMOTE_CONFIRM, {}); },
                   [&](const RemoteCall&) { appendPacket(out, REMOTE_CALL, {}); },
                   [&](const AcceptCallRemote&) { appendPacket(out, ACCEPT_CALL_REMOTE, {}); },
                   [&](const Heartbeat& h) { encode(CallPacket(h), out); },
                   [&](const Reject& r) { encode(CallPacket(r), out); },
                   [&](const OtherPacket& o) { encode(CallPacket(o), out); },
               },
               packet);
}

void encode(const DirectoryRequest& request, std::string& out) {
    std::visit(Overload{
                   [&](const PeerQuery& q) {
                       std::string data;
                       appendU32(data, q.number);
                       data += char(q.version);
                       appendPacket(out, PEER_QUERY, data);
                   },
                   [&](const ClientUpdate& u) {
                       std::string data;
                       appendU32(data, u.number);
                       appendU16(data, u.pin);
                       appendU16(data, u.port);
                       appendPacket(out, CLIENT_UPDATE, data);
                   },
               },
               request);
}

// A peer reply too short to read is still a PeerReply, with the reason in `why`; an address
// confirm of fewer than four bytes becomes OtherPacket.
DirectoryAnswer decodeDirectory(uint8_t type, const std::vector<uint8_t>& data) {
    switch (type) {
    case PEER_NOT_FOUND: return PeerNotFound{};
    case PEER_REPLY_V1: return peerReply(data);
    case ADDRESS_CONFIRM: if (data.size() >= 4) return AddressConfirm{dotted(data.data())}; break;
    case DIRECTORY_ERROR: return DirectoryError{asciiText(data.data(), data.size())};
    default: break;
    }
    return OtherPacket{type, data};
}

// --- For the trace ---

std::string describe(const CallPacket& packet) {
    // std::visit needs one return type from all the lambdas, hence the explicit std::string even
    // where a plain literal is returned.
    return std::visit(
        Overload{
            [](const Heartbeat&) -> std::string { return "heartbeat"; },
            [](const DirectDial& d) -> std::string {
                // Three outcomes: no text for this byte shows its raw value, an empty text means
                // no extension was dialled, and otherwise the digits are shown.
                const auto digits = extensionText(d.extension);
                return "direct dial " + (digits ? (digits->empty() ? "none" : *digits) : "byte " + std::to_string(d.extension));
            },
            [](const BaudotData& b) -> std::string {
                std::string codes;
                // The numbers shown are the codes as the adapter has them, so they differ from the
                // bytes on the network: a code of 1 travels as 16.
                for (uint8_t c : b.codes) codes += (codes.empty() ? "" : " ") + std::to_string(c);
                return "Baudot data, " + std::to_string(b.codes.size()) + (b.codes.size() == 1 ? " code: " : " codes: ") + codes;
            },
            [](const EndCall& e) -> std::string { return "end" + (e.reason.empty() ? "" : " \"" + e.reason + "\""); },
            [](const Reject& r) -> std::string { return "reject \"" + r.reason + "\""; },
            [](const Acknowledge& a) -> std::string { return "acknowledge " + std::to_string(a.count); },
            [](const Version& v) -> std::string {
                return "version " + std::to_string(v.protocol) + " \"" + v.name + "\"";
            },
            [](const OtherPacket& o) -> std::string { return other(o); },
        },
        packet);
}

std::string describe(const RelayPacket& packet) {
    return std::visit(Overload{
                          [](const ConnectRemote& c) -> std::string {
                              // The stars are a constant and the `pin` field is not read, so not
                              // even the PIN's length shows.
                              return "connect remote, number " + std::to_string(c.number) + ", PIN ****";
                          },
                          [](const RemoteConfirm&) -> std::string { return "remote confirm"; },
                          [](const RemoteCall&) -> std::string { return "remote call"; },
                          [](const AcceptCallRemote&) -> std::string { return "accept call remote"; },
                          [](const Heartbeat&) -> std::string { return "heartbeat"; },
                          [](const Reject& r) -> std::string { return "reject \"" + r.reason + "\""; },
                          [](const OtherPacket& o) -> std::string { return other(o); },
                      },
                      packet);
}

std::string describe(const DirectoryRequest& request) {
    return std::visit(Overload{
                          [](const PeerQuery& q) -> std::string {
                              return "peer query, number " + std::to_string(q.number) + ", version " + std::to_string(q.version);
                          },
                          [](const ClientUpdate& u) -> std::string {
                              return "client update, number " + std::to_string(u.number) + ", PIN ****, port " +
                                     std::to_string(u.port);
                          },
                      },
                      request);
}

std::string describe(const DirectoryAnswer& answer) {
    return std::visit(
        Overload{
            [](const PeerNotFound&) -> std::string { return "peer not found"; },
            [](const PeerReply& r) -> std::string {
                // Must come before `entry` is dereferenced, since a reply that names no station
                // leaves it empty.
                if (!r.entry) return "peer reply, no station to call: " + r.why;
                const DirectoryEntry& e = *r.entry;
                return "peer reply, number " + std::to_string(e.number) + " \"" + e.name + "\", type " +
                       std::to_string(e.type) + ", " + e.host + " port " + std::to_string(e.port) + ", extension byte " +
                       std::to_string(e.extension);
            },
            [](const AddressConfirm& a) -> std::string { return "address confirm " + a.address; },
            [](const DirectoryError& e) -> std::string { return "error \"" + e.text + "\""; },
            [](const OtherPacket& o) -> std::string { return other(o); },
        },
        answer);
}

}  // namespace host::itelex
