/*
 * Cuts the byte stream of a connection into packets and puts extensions and reject reasons into
 * other forms. PacketReader gathers type, length and data across any number of feed() calls,
 * stopping after each whole packet so that the caller can use it before feeding the rest. The
 * first fault is kept as text and ends the reading; endOfInput() adds the fault of a packet cut
 * short.
 */
#include "host/lines/itelex/itelex_packet.h"

#include <algorithm>
#include <cstdio>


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
    // The one type with a minimum: an empty acknowledge is a fault, "an acknowledge packet of
    // length 0 (1 to 255 allowed)".
    case ACKNOWLEDGE: return TypeRule{"acknowledge", 1, 255};
    case VERSION: return TypeRule{"version", 0, 255};
    default: return std::nullopt;
    }
}

std::string typeName(uint8_t type) {
    if (auto rule = ruleFor(type)) return rule->name;
    char text[24];
    std::snprintf(text, sizeof text, "type %02Xh", type);
    return text;
}

}  // namespace

std::size_t PacketReader::feed(const uint8_t* bytes, std::size_t size) {
    // The last packet stays readable until this next call, which starts a new one by resetting the
    // count. Its old data bytes are not cleared, so only the first `length` of them count.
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
            // Checked on the very first byte, before a length is awaited: a typed "A" (41h) is
            // refused at once instead of being taken for a type.
            if (byte >= FIRST_TEXT_BYTE) {
                char text[64];
                std::snprintf(text, sizeof text, "byte %02Xh where a packet type belongs", byte);
                fault_ = text;
            }
            continue;
        }
        if (have_ == 1) {
            packet_.length = byte;
            have_ = HEADER;
            checkLength();
        } else {
            // have_ counts the two header bytes too, so the first data byte lands at index 0 and,
            // with the largest length of 255, the last at 254, the end of the array.
            packet_.data[have_++ - HEADER] = byte;
        }
        // Tested after the length byte as well, so a packet of length 0 is ready with its header
        // alone.
        if (!failed() && have_ == HEADER + packet_.length) ready_ = true;
    }
    return used;
}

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
    // A close between packets is no fault, nor is one after a whole packet that has not yet been
    // released by another feed().
    if (failed() || ready_ || have_ == 0) return;
    fault_ = "the connection closed in the middle of a " + typeName(packet_.type) + " packet";
}

std::optional<uint8_t> extensionByte(std::string_view extension) {
    if (extension.empty()) return uint8_t(0);
    if (extension.size() > 2 || !std::all_of(extension.begin(), extension.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // One digit and two digits must stay apart: "7" becomes 107 and "07" becomes 7. "0" would fall
    // on 100, which stands for "00", so it takes 110.
    if (extension.size() == 1) return extension[0] == '0' ? uint8_t(110) : uint8_t(100 + (extension[0] - '0'));
    const int value = (extension[0] - '0') * 10 + (extension[1] - '0');
    return value == 0 ? uint8_t(100) : uint8_t(value);
}

std::optional<std::string> extensionText(uint8_t byte) {
    if (byte == 0) return std::string();
    // Two digits with the leading zero kept, so that 7 comes back as "07", while 107 comes back as
    // "7" below.
    if (byte <= 99) return std::string{char('0' + byte / 10), char('0' + byte % 10)};
    if (byte == 100) return std::string("00");
    if (byte <= 109) return std::string(1, char('0' + (byte - 100)));
    if (byte == 110) return std::string("0");
    return std::nullopt;
}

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
    // The match is exact: "occ" gives "the far station is busy (occ)", but "OCC" is only quoted.
    for (const auto& known : KNOWN)
        if (reason == known.code) return std::string(known.words) + " (" + std::string(reason) + ")";
    if (reason.empty()) return "no reason given";
    return "\"" + std::string(reason) + "\"";
}

}  // namespace host::itelex
