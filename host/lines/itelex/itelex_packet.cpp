/*
 * Parses and builds i-Telex packets, and converts extensions and reject reasons between their form
 * on the network and text. PacketReader is a state machine driven by have_: at 0 it expects a
 * type, at 1 a length, from 2 on data. feed() stops after each packet, so its caller loops, using
 * the packet before the next call overwrites it. The first fault is kept in fault_ and ends all
 * reading. The append functions hold no state and only add bytes to the caller's string.
 */
#include "host/lines/itelex/itelex_packet.h"

#include <algorithm>
#include <cstdio>

#include "telecode/telecode.h"

namespace host::itelex {
namespace {

constexpr std::size_t HEADER = 2;

struct TypeRule {
    const char* name;
    uint8_t minLength, maxLength;
};

// The lengths each type may have; a type not named here is skipped whatever its length. Taken
// liberally, as peers really send them: an empty packet carries nothing, a long Baudot packet
// is taken whole, and bytes after what a type needs are ignored.
std::optional<TypeRule> ruleFor(uint8_t type) {
    switch (type) {
    case HEARTBEAT: return TypeRule{"heartbeat", 0, 255};
    case DIRECT_DIAL: return TypeRule{"direct dial", 0, 255};
    case BAUDOT_DATA: return TypeRule{"Baudot data", 0, 255};
    case END: return TypeRule{"end", 0, 255};  // a peer may give a reason
    case REJECT: return TypeRule{"reject", 0, 255};
    case ACKNOWLEDGE: return TypeRule{"acknowledge", 1, 255};
    case VERSION: return TypeRule{"version", 0, 255};
    default: return std::nullopt;
    }
}

// A type without a rule is shown by its number: 09h gives "type 09h".
std::string typeName(uint8_t type) {
    if (auto rule = ruleFor(type)) return rule->name;
    char text[24];
    std::snprintf(text, sizeof text, "type %02Xh", type);
    return text;
}

// The length goes out as a single byte, so callers must keep `data` within 255 bytes; a longer one
// would announce a wrong length and put the peer out of step.
void appendPacket(std::string& out, uint8_t type, std::string_view data) {
    out += char(type);
    out += char(uint8_t(data.size()));
    out += data;
}

}  // namespace

std::string Packet::text(std::size_t from) const {
    std::string out;
    // The loop is bounded by `length`, not by the array, because the bytes beyond it can be left
    // over from an earlier packet. A `from` at or past the end gives an empty string.
    for (std::size_t i = from; i < length && data[i] != 0; ++i)
        out += (data[i] >= 0x20 && data[i] < 0x7F) ? char(data[i]) : '?';
    return out;
}

std::size_t PacketReader::feed(const uint8_t* bytes, std::size_t size) {
    // The packet reported by the last call is given up only here, so packet() stays valid between
    // calls. Its old data is not cleared; the new header decides how much of the array counts.
    if (ready_) {
        ready_ = false;
        have_ = 0;
    }
    std::size_t used = 0;
    while (used < size && !failed() && !ready_) {
        const uint8_t byte = bytes[used++];
        if (have_ == 0) {
            packet_.type = byte;
            have_ = 1;
            // Typed text is caught on its first byte: 'A' fails at once as "byte 41h" instead of
            // being taken for a type whose length and data would then be awaited.
            if (byte >= FIRST_TEXT_BYTE) {
                char text[64];
                std::snprintf(text, sizeof text, "byte %02Xh where a packet type belongs", byte);
                fault_ = text;
            }
            // Without this the same byte would fall through and be read as the length too.
            continue;
        }
        if (have_ == 1) {
            packet_.length = byte;
            have_ = HEADER;
            checkLength();
        } else {
            // The third byte of a packet lands in data[0]. A length byte is at most 255, so the
            // index stays at or below 254 and fits the array.
            packet_.data[have_++ - HEADER] = byte;
        }
        // Tested after the length byte as well as after data, so a packet of length 0, such as the
        // heartbeat 00h 00h, is ready without another byte.
        if (!failed() && have_ == HEADER + packet_.length) ready_ = true;
    }
    return used;
}

// Runs once per packet, as soon as the header is in. A type without a rule passes and is still
// read in full and reported ready, which keeps the stream in step. With the present table only an
// empty acknowledge fails: "an acknowledge packet of length 0 (1 to 255 allowed)".
void PacketReader::checkLength() {
    const auto rule = ruleFor(packet_.type);
    if (!rule || (packet_.length >= rule->minLength && packet_.length <= rule->maxLength)) return;
    const char* article = rule->name[0] == 'a' || rule->name[0] == 'e' ? "an" : "a";
    char text[96];
    if (rule->minLength == rule->maxLength)
        std::snprintf(text, sizeof text, "%s %s packet of length %u (%u allowed)", article, rule->name, packet_.length,
                      rule->minLength);
    else
        std::snprintf(text, sizeof text, "%s %s packet of length %u (%u to %u allowed)", article, rule->name,
                      packet_.length, rule->minLength, rule->maxLength);
    fault_ = text;
}

void PacketReader::endOfInput() {
    // have_ keeps its count after a whole packet until the next feed(), so ready_ must be tested
    // too; otherwise a close right after a packet would count as a fault.
    if (failed() || ready_ || have_ == 0) return;
    fault_ = "the connection closed in the middle of a " + typeName(packet_.type) + " packet";
}

std::optional<uint8_t> extensionByte(std::string_view extension) {
    if (extension.empty()) return uint8_t(0);
    if (extension.size() > 2 || !std::all_of(extension.begin(), extension.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // One digit and two digits are different extensions, so they get separate ranges: "5" becomes
    // 105 while "05" becomes 5. "0" becomes 110, because 100 is taken by "00" and byte 0 means no
    // extension.
    if (extension.size() == 1) return extension[0] == '0' ? uint8_t(110) : uint8_t(100 + (extension[0] - '0'));
    const int value = (extension[0] - '0') * 10 + (extension[1] - '0');
    return value == 0 ? uint8_t(100) : uint8_t(value);
}

// The inverse of extensionByte(): 42 gives "42", 5 gives "05", 105 gives "5". An empty string
// means no extension was dialled, while nullopt means the byte, 111 or higher, stands for none.
std::optional<std::string> extensionText(uint8_t byte) {
    if (byte == 0) return std::string();
    if (byte <= 99) return std::string{char('0' + byte / 10), char('0' + byte % 10)};
    if (byte == 100) return std::string("00");
    if (byte <= 109) return std::string(1, char('0' + (byte - 100)));
    if (byte == 110) return std::string("0");
    return std::nullopt;
}

// The match is exact, so "occ" gives "the far station is busy (occ)" but "OCC" is only quoted
// back.
std::string rejectReasonInWords(std::string_view reason) {
    static const struct {
        std::string_view code, words;
    } KNOWN[] = {
        {"occ", "the far station is busy"},
        {"abs", "the far station is not available"},
        {"na", "the extension is not allowed"},
        {"der", "the far station is out of order"},
        {"nc", "no connection"},
    };
    for (const auto& known : KNOWN)
        if (reason == known.code) return std::string(known.words) + " (" + std::string(reason) + ")";
    if (reason.empty()) return "no reason given";
    return "\"" + std::string(reason) + "\"";
}

void appendU16(std::string& out, uint16_t value) {
    out += char(value & 0xFF);
    out += char(value >> 8);
}

void appendU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += char((value >> (8 * i)) & 0xFF);
}

void appendHeartbeat(std::string& out) { appendPacket(out, HEARTBEAT, {}); }

void appendDirectDial(std::string& out, uint8_t extension) {
    const char data = char(extension);
    appendPacket(out, DIRECT_DIAL, std::string_view(&data, 1));
}

// Splits the codes over as many packets as they need: 120 codes go out as 50, 50 and 20, and a
// count of 0 appends nothing. The header is written here rather than by appendPacket() because
// each code is reversed on its way out, 01h becoming 10h.
void appendBaudot(std::string& out, const uint8_t* codes, std::size_t count) {
    while (count > 0) {
        const std::size_t n = std::min(count, MAX_BAUDOT_CODES);
        out += char(BAUDOT_DATA);
        out += char(uint8_t(n));
        for (std::size_t i = 0; i < n; ++i) out += char(reverseCode(codes[i] & telecode::CODE_MASK));
        codes += n;
        count -= n;
    }
}

void appendEnd(std::string& out) { appendPacket(out, END, {}); }

void appendReject(std::string& out, std::string_view reason) {
    appendPacket(out, REJECT, reason.substr(0, MAX_REJECT_REASON));
}

void appendAcknowledge(std::string& out, uint8_t printed) {
    const char data = char(printed);
    appendPacket(out, ACKNOWLEDGE, std::string_view(&data, 1));
}

void appendVersion(std::string& out, std::string_view softwareName) {
    // The version, the name and a 00h that ends it, within the packet's 20 bytes.
    std::string data(1, char(PROTOCOL_VERSION));
    // Two bytes are kept back for the version and the closing 00h, so the name is cut at 18
    // characters. Packet::text(1) reads it back.
    data += softwareName.substr(0, MAX_VERSION_LENGTH - 2);
    data += '\0';
    appendPacket(out, VERSION, data);
}

}  // namespace host::itelex
