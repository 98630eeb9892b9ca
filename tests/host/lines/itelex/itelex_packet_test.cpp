/*
 * Checks, in memory and without a socket, how bytes become packets and packets become bytes.
 * Streams written out by hand go through readAll, which cuts them up as a connection might and
 * returns plain copies to compare. The codec tests go the other way: a typed packet is encoded
 * into a string and read back by the same reader. The rest covers the conversions beside the
 * framing: code bits, extension bytes and reject reasons.
 */
#include "host/lines/itelex/itelex_packet.h"
#include "host/lines/itelex/itelex_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace host::itelex {
namespace {

// A packet's data cut to its real length, so that whole sequences compare with ==. The reader's
// own packet keeps its length apart from its buffer.
struct Read {
    uint8_t type;
    std::vector<uint8_t> data;
    bool operator==(const Read&) const = default;
};

// Feeds `bytes` in chunks of `chunk` bytes; returns the packets and the fault, if any.
std::vector<Read> readAll(const std::vector<uint8_t>& bytes, std::size_t chunk, std::string* fault = nullptr,
                          bool close = false) {
    PacketReader reader;
    std::vector<Read> packets;
    // feed may take less than it is offered: it stops when a packet is complete, so the inner loop
    // collects that packet before it offers the rest of the chunk. Both loops must watch failed(),
    // because a failed reader takes 0 bytes and `used` would stand still for good.
    for (std::size_t at = 0; at < bytes.size() && !reader.failed(); at += chunk) {
        const std::size_t size = std::min(chunk, bytes.size() - at);
        std::size_t used = 0;
        while (used < size && !reader.failed()) {
            used += reader.feed(bytes.data() + at + used, size - used);
            if (reader.packetReady())
                packets.push_back({reader.packet().type, std::vector<uint8_t>(reader.packet().data.begin(),
                                                                             reader.packet().data.begin() + reader.packet().length)});
        }
    }
    // Only the end of the input turns a half-read packet into a fault. Without `close`, a cut-off
    // stream leaves the fault empty.
    if (close) reader.endOfInput();
    if (fault) *fault = reader.fault();
    return packets;
}

// encode writes into a string, whose char may be signed: FEh is then held as -2 and becomes 254
// again here.
std::vector<uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(ItelexPacketReader, ReadsEveryTypeWhateverTheChunks) {
    const std::vector<uint8_t> stream = {
        0x00, 0x00,                                     // heartbeat
        0x01, 0x01, 0x0C,                               // direct dial 12
        0x02, 0x03, 0x10, 0x18, 0x1F,                   // Baudot data
        0x06, 0x01, 0xFF,                               // acknowledge
        0x07, 0x05, 0x01, 'P', 'E', 'E', 'R',           // version
        0x08, 0x02, 0xAA, 0x55,                         // self test
        0x09, 0x00,                                     // remote configuration
        0x05, 0x01, 0x77,                               // a type without a meaning: skipped whole
        0x1F, 0x03, 0x01, 0x02, 0x03,                   // 10h-1Fh: ignored
        0x04, 0x05, 'o', 'c', 'c', 0x00, 0x00,          // reject, padded
        0x03, 0x03, 'b', 'y', 'e',                      // end with a reason
    };
    // The 05h and 1Fh packets are in the list as well: the reader frames by length alone and hands
    // them on. Baudot data is still in wire order at this point.
    const std::vector<Read> expected = {
        {0x00, {}}, {0x01, {0x0C}}, {0x02, {0x10, 0x18, 0x1F}}, {0x06, {0xFF}}, {0x07, {0x01, 'P', 'E', 'E', 'R'}},
        {0x08, {0xAA, 0x55}}, {0x09, {}}, {0x05, {0x77}}, {0x1F, {0x01, 0x02, 0x03}},
        {0x04, {'o', 'c', 'c', 0, 0}}, {0x03, {'b', 'y', 'e'}},
    };
    // One byte at a time parts each type from its length; the whole stream at once puts all 11
    // packets into one chunk. With 7, the 46 bytes end in a chunk of 4.
    for (std::size_t chunk : {std::size_t(1), std::size_t(2), std::size_t(3), std::size_t(7), stream.size()}) {
        std::string fault;
        EXPECT_EQ(readAll(stream, chunk, &fault, true), expected) << "chunks of " << chunk;
        EXPECT_EQ(fault, "") << "chunks of " << chunk;
    }
}

// The input is not closed here, so the fault must come from the bytes themselves. In the last case
// a whole heartbeat goes by first, and 20h is refused with no length after it.
TEST(ItelexPacketReader, AWrongLengthIsAFaultAsSoonAsItIsRead) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* fault;
    } cases[] = {
        {{0x06, 0x00}, "an acknowledge packet of length 0 (1 to 255 allowed)"},
        {{0x41, 0x42}, "byte 41h where a packet type belongs"},
        {{0x00, 0x00, 0x20}, "byte 20h where a packet type belongs"},
    };
    for (const auto& c : cases) {
        std::string fault;
        readAll(c.bytes, 1, &fault);
        EXPECT_EQ(fault, c.fault);
    }
}

// What real peers send: an empty Baudot packet, an empty version, more than 50 codes at once,
// a direct dial or a heartbeat with bytes beyond what the type needs.
TEST(ItelexPacketReader, TakesPacketsLiberally) {
    // Splits into 02 00, 07 00, 01 02 0C 00, 00 02 00 00, and 02 with length 60. The zeros inside
    // the third and fourth packets are data, not further heartbeats.
    std::vector<uint8_t> stream = {0x02, 0x00, 0x07, 0x00, 0x01, 0x02, 0x0C, 0x00, 0x00, 0x02, 0x00, 0x00, 0x02, 60};
    for (int i = 0; i < 60; ++i) stream.push_back(uint8_t(i % 32));
    std::string fault;
    const auto read = readAll(stream, 7, &fault, true);
    EXPECT_EQ(fault, "");
    ASSERT_EQ(read.size(), 5u);
    EXPECT_EQ(read[0], (Read{0x02, {}}));
    EXPECT_EQ(read[1], (Read{0x07, {}}));
    EXPECT_EQ(read[2], (Read{0x01, {0x0C, 0x00}}));
    EXPECT_EQ(read[3], (Read{0x00, {0x00, 0x00}}));
    EXPECT_EQ(read[4].data.size(), 60u);
}

TEST(ItelexPacketReader, StopsForGoodAtAFault) {
    PacketReader reader;
    const uint8_t bad[] = {0x06, 0x00, 0x00, 0x00};
    // The length 0 after 06h is the fault, and the byte that shows it counts as taken: 2 of 4. A
    // reader that has lost the framing cannot tell where the next packet starts, so it refuses
    // even a good heartbeat afterwards.
    EXPECT_EQ(reader.feed(bad, sizeof bad), 2u);
    ASSERT_TRUE(reader.failed());
    const uint8_t good[] = {0x00, 0x00};
    EXPECT_EQ(reader.feed(good, sizeof good), 0u);
    EXPECT_FALSE(reader.packetReady());
}

// The cut falls inside the data, right after the type byte, and in a type without a name, which is
// given in hex. Closing after a whole packet is no fault.
TEST(ItelexPacketReader, APacketCutOffByTheEndOfTheConnectionIsAFault) {
    std::string fault;
    readAll({0x07, 0x05, 0x01, 'P'}, 2, &fault, true);
    EXPECT_EQ(fault, "the connection closed in the middle of a version packet");
    readAll({0x00, 0x00, 0x02}, 1, &fault, true);
    EXPECT_EQ(fault, "the connection closed in the middle of a Baudot data packet");
    readAll({0x00, 0x00, 0x1A, 0x04, 0x01}, 1, &fault, true);
    EXPECT_EQ(fault, "the connection closed in the middle of a type 1Ah packet");
    readAll({0x00, 0x00}, 1, &fault, true);
    EXPECT_EQ(fault, "");
}

TEST(ItelexPacketText, StopsAtTheFirstZeroAndShowsOnlyPrintableAscii) {
    Packet p;
    p.type = VERSION;
    const uint8_t data[] = {0x01, 'i', '-', 'T', 0x1B, 0xC4, 0x00, 'x'};
    std::copy(std::begin(data), std::end(data), p.data.begin());
    p.length = sizeof data;
    const auto version = std::get<Version>(decodeCall(p));
    EXPECT_EQ(version.protocol, 1);
    EXPECT_EQ(version.name, "i-T??");
    // The buffer still holds the version's bytes behind the 'x', so `length` alone must end the
    // text: 1 gives "x", and 0 gives nothing although data[0] is still 'x'.
    p.type = REJECT;
    p.data[0] = 'x';
    p.length = 1;
    EXPECT_EQ(std::get<Reject>(decodeCall(p)).reason, "x");
    p.length = 0;
    EXPECT_EQ(std::get<Reject>(decodeCall(p)).reason, "");
}

TEST(ItelexCodec, EveryCallPacketIsReadBackAsItWasBuilt) {
    const CallPacket packets[] = {Heartbeat{},      DirectDial{101},          BaudotData{{0, 1, 16, 31, 27}},
                                  EndCall{"bye"},   Reject{"occ"},            Acknowledge{200},
                                  Version{1, "ZELTAR"}, OtherPacket{0x08, {1, 2}}};
    for (const CallPacket& packet : packets) {
        std::string out;
        encode(packet, out);
        const auto read = readAll(bytes(out), out.size());
        ASSERT_EQ(read.size(), 1u) << describe(packet);
        Packet p;
        p.type = read[0].type;
        p.length = uint8_t(read[0].data.size());
        std::copy(read[0].data.begin(), read[0].data.end(), p.data.begin());
        // Compared through describe, so a difference it does not show would pass here.
        EXPECT_EQ(describe(decodeCall(p)), describe(packet));
    }
}

// Bit 0 changes places with bit 4 and bit 1 with bit 3, while bit 2 stays: 03h, 00011, becomes
// 11000, 18h. Turning twice gives the code back, so one function serves both directions.
TEST(ItelexCodes, FiveBitsTurnRound) {
    const struct {
        uint8_t adapter, wire;
    } cases[] = {{0x00, 0x00}, {0x01, 0x10}, {0x02, 0x08}, {0x03, 0x18}, {0x04, 0x04},
                 {0x05, 0x14}, {0x10, 0x01}, {0x1B, 0x1B}, {0x1E, 0x0F}, {0x1F, 0x1F}};
    for (const auto& c : cases) {
        EXPECT_EQ(reverseCode(c.adapter), c.wire) << int(c.adapter);
        EXPECT_EQ(reverseCode(c.wire), c.adapter) << int(c.wire);
    }
}

// One digit and two digits are different extensions: "01" is byte 1 but "1" is 101. "00" and "0"
// take 100 and 110, which leaves 0 for no extension.
TEST(ItelexDirectDial, ExtensionsAndTheirBytes) {
    const struct {
        const char* text;
        uint8_t byte;
    } cases[] = {{"", 0}, {"01", 1}, {"12", 12}, {"99", 99}, {"00", 100}, {"1", 101}, {"9", 109}, {"0", 110}};
    for (const auto& c : cases) {
        EXPECT_EQ(extensionByte(c.text), c.byte) << c.text;
        EXPECT_EQ(extensionText(c.byte), c.text) << int(c.byte);
    }
    for (const char* bad : {"123", "a", "1a", " 1"}) EXPECT_FALSE(extensionByte(bad)) << bad;
    // No value at all, unlike byte 0, which gives an empty text.
    for (int byte = 111; byte < 256; ++byte) EXPECT_FALSE(extensionText(uint8_t(byte))) << byte;
}

TEST(ItelexPacketWriter, WritesWhatTheReaderReads) {
    std::string out;
    encode(Version{PROTOCOL_VERSION, "ZELTAR"}, out);
    // Length 8 is the protocol byte, six letters and the closing zero.
    EXPECT_EQ(bytes(out), (std::vector<uint8_t>{0x07, 0x08, 0x01, 'Z', 'E', 'L', 'T', 'A', 'R', 0x00}));
    out.clear();
    // encode appends, so these five packets stand one behind the other in `out`; hence the clear
    // before each new part.
    encode(DirectDial{110}, out);
    encode(Acknowledge{0xFE}, out);
    encode(CallPacket(Reject{"occ"}), out);
    encode(EndCall{}, out);
    encode(CallPacket(Heartbeat{}), out);
    EXPECT_EQ(bytes(out), (std::vector<uint8_t>{0x01, 0x01, 110, 0x06, 0x01, 0xFE, 0x04, 0x03, 'o', 'c', 'c', 0x03,
                                                0x00, 0x00, 0x00}));
    out.clear();
    encode(Version{PROTOCOL_VERSION, "A NAME MUCH TOO LONG FOR THE PACKET"}, out);
    std::string fault;
    const auto read = readAll(bytes(out), out.size(), &fault);
    ASSERT_EQ(read.size(), 1u) << fault;
    // An overlong name is cut so that the closing zero still fits within the limit.
    EXPECT_EQ(read[0].data.size(), MAX_VERSION_LENGTH);
    EXPECT_EQ(read[0].data.back(), 0x00);
}

TEST(ItelexPacketWriter, BaudotDataGoesInPacketsOfFiftyWithTheBitsTurned) {
    std::vector<uint8_t> codes(120);
    // Modulo 32 keeps each code within five bits, the part that survives the turning. The 120
    // codes make packets of 50, 50 and 20, and joining them again also proves their order.
    for (std::size_t i = 0; i < codes.size(); ++i) codes[i] = uint8_t(i % 32);
    std::string out;
    encode(BaudotData{codes}, out);
    std::string fault;
    const auto read = readAll(bytes(out), 5, &fault);
    ASSERT_EQ(read.size(), 3u) << fault;
    EXPECT_EQ(read[0].data.size(), 50u);
    EXPECT_EQ(read[1].data.size(), 50u);
    EXPECT_EQ(read[2].data.size(), 20u);
    std::vector<uint8_t> back;
    for (const auto& p : read) {
        EXPECT_EQ(p.type, BAUDOT_DATA);
        for (uint8_t b : p.data) back.push_back(reverseCode(b));
    }
    EXPECT_EQ(back, codes);
}

// A known code keeps its letters in brackets, other text is quoted as it came, and an empty reason
// has words of its own.
TEST(ItelexRejectReasons, InWords) {
    EXPECT_EQ(rejectReasonInWords("occ"), "the far station is busy (occ)");
    EXPECT_EQ(rejectReasonInWords("abs"), "the far station is not available (abs)");
    EXPECT_EQ(rejectReasonInWords("na"), "the extension is not allowed (na)");
    EXPECT_EQ(rejectReasonInWords("der"), "the far station is out of order (der)");
    EXPECT_EQ(rejectReasonInWords("nc"), "no connection (nc)");
    EXPECT_EQ(rejectReasonInWords("gone fishing"), "\"gone fishing\"");
    EXPECT_EQ(rejectReasonInWords(""), "no reason given");
}

}  // namespace
}  // namespace host::itelex
