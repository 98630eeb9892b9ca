// The packets of the i-Telex network: a type byte, a length byte, then that many bytes. The
// reader takes bytes in whatever chunks the connection hands over and checks each packet's
// length against its type before waiting for the rest. What each packet means, and how one is
// built, is itelex_codec.h's.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::itelex {

inline constexpr uint8_t HEARTBEAT = 0x00;
inline constexpr uint8_t DIRECT_DIAL = 0x01;
inline constexpr uint8_t BAUDOT_DATA = 0x02;
inline constexpr uint8_t END = 0x03;
inline constexpr uint8_t REJECT = 0x04;
inline constexpr uint8_t ACKNOWLEDGE = 0x06;
inline constexpr uint8_t VERSION = 0x07;
inline constexpr uint8_t SELF_TEST = 0x08;
inline constexpr uint8_t REMOTE_CONFIG = 0x09;
// A first byte from here up is text: the caller is a person with a plain TCP client.
inline constexpr uint8_t FIRST_TEXT_BYTE = 0x20;

inline constexpr std::size_t MAX_BAUDOT_CODES = 50;
inline constexpr std::size_t MAX_REJECT_REASON = 20;
inline constexpr std::size_t MAX_VERSION_LENGTH = 20;
inline constexpr uint8_t PROTOCOL_VERSION = 1;

struct Packet {
    uint8_t type = 0;
    uint8_t length = 0;
    std::array<uint8_t, 255> data{};
};

class PacketReader {
public:
    // Takes bytes up to the end of the next whole packet or the first fault. Returns how many
    // were taken; `packet` holds the packet when packetReady() says so. A fault stops the reader
    // for good: the connection can no longer be followed.
    std::size_t feed(const uint8_t* bytes, std::size_t size);
    bool packetReady() const { return ready_; }
    const Packet& packet() const { return packet_; }
    bool failed() const { return !fault_.empty(); }
    const std::string& fault() const { return fault_; }  // what was wrong, in words
    // The connection closed: a packet begun and not finished is a fault too.
    void endOfInput();

private:
    void checkLength();

    Packet packet_;
    std::size_t have_ = 0;  // bytes of the current packet so far, header included
    bool ready_ = false;
    std::string fault_;
};

// A code's five bits in reverse order (the codec turns every code with it, both ways).
constexpr uint8_t reverseCode(uint8_t code) {
    uint8_t out = 0;
    for (int bit = 0; bit < 5; ++bit)
        if (code & (1u << bit)) out |= uint8_t(1u << (4 - bit));
    return out;
}

// Direct dial: the extension dialled ("" none, "1" to "9", "0", "01" to "99", "00") as the
// packet's byte, and back. None for text that is no extension or a byte that names none.
std::optional<uint8_t> extensionByte(std::string_view extension);
std::optional<std::string> extensionText(uint8_t byte);

// A reject reason ("occ", "abs", "na", "der", "nc" or another text) in words for the operator.
std::string rejectReasonInWords(std::string_view reason);

}  // namespace host::itelex
