/*
 * Checks the directory search from both ends: what is typed becomes a 40-byte pattern inside a
 * request packet, and what comes back is fed to a SearchExchange as a packet type and its payload.
 * The exchange returns the bytes to send next, or an empty string when there is nothing to send,
 * and gathers stations until an end, a refusal, a fault or its limit stops it. No connection is
 * opened: replies are built in memory and the gathered stations are finally laid out as a table.
 */
#include "host/calls/directory_search.h"

#include <gtest/gtest.h>

#include <cstring>

namespace host::calls {
namespace {

// Appends byte by byte, so a zero counts as content. A string built from a plain literal would
// stop at the first zero and lose the length byte of the acknowledgement, 08 00.
std::string bytes(std::initializer_list<int> list) {
    std::string out;
    for (int b : list) out += char(b);
    return out;
}

// A Peer_reply_v1's 100 bytes, as the directory lays them out.
std::vector<uint8_t> reply(uint32_t number, const char* name, uint8_t type, const char* host, std::array<uint8_t, 4> address,
                           uint16_t port, uint8_t extension) {
    // Starts as zeros, because the two strings below are copied without their terminator and are
    // ended by the zero bytes after them. A name must stay under 42 bytes to leave one before the
    // type at 46, and a host under 40 before the address at 87.
    std::vector<uint8_t> d(100, 0);
    // Lowest byte first, as with the port below: 12345 is 0x3039 and goes out as 39 30 00 00, port
    // 2000 is 0x07D0 and goes out as D0 07.
    for (int i = 0; i < 4; ++i) d[i] = uint8_t(number >> (8 * i));
    std::memcpy(d.data() + 4, name, std::strlen(name));
    d[46] = type;
    std::memcpy(d.data() + 47, host, std::strlen(host));
    std::memcpy(d.data() + 87, address.data(), 4);
    d[91] = uint8_t(port);
    d[92] = uint8_t(port >> 8);
    d[93] = extension;
    return d;
}

TEST(DirectorySearchPacket, IsTypeLengthVersionAndFortyBytesOfPattern) {
    std::string error;
    const auto pattern = searchPattern("  Müller club ", error);
    ASSERT_TRUE(pattern) << error;
    EXPECT_EQ(*pattern, "M\xFCller club") << "ISO 8859-1, blanks around it dropped";
    const std::string packet = encodePeerSearch(*pattern);
    // Two bytes of type and length, then the 41 the length byte 0x29 counts: one version byte and
    // 40 of pattern. The 11 characters of the pattern are therefore followed by 29 zeros.
    ASSERT_EQ(packet.size(), 2u + 41u);
    EXPECT_EQ(packet.substr(0, 3), bytes({0x0A, 0x29, 0x01}));
    EXPECT_EQ(packet.substr(3, pattern->size()), *pattern);
    EXPECT_EQ(packet.substr(3 + pattern->size()), std::string(40 - pattern->size(), '\0'));
    EXPECT_EQ(encodeSearchAcknowledge(), bytes({0x08, 0x00}));
    EXPECT_EQ(encodeDirectoryError("na"), bytes({0xFF, 0x02, 'n', 'a'}));
}

// Cyrillic is sent as Latin capitals, and one letter can become two: Ч goes as CH, Щ as SC and Ю
// as JU. The sent pattern can thus be longer than the typed one.
TEST(DirectorySearchPattern, SendsCyrillicInTheLinesTransliteration) {
    const std::pair<const char*, const char*> cases[] = {
        {"Москва", "MOSKWA"}, {"ЧЕЛЯБИНСК", "CHELQBINSK"}, {"Щука Эхо Юг", "SCUKA EHO JUG"}, {"подъезд", "POD'EZD"}};
    for (const auto& [typed, sent] : cases) {
        std::string error;
        const auto pattern = searchPattern(typed, error);
        ASSERT_TRUE(pattern) << typed << ": " << error;
        EXPECT_EQ(*pattern, sent);
    }
}

TEST(DirectorySearchPattern, RefusesWhatCannotBeSentInWords) {
    // The limit of 40 applies after transliteration. The last case is 28 characters as typed, but
    // its 14 Щ go out as two letters each: 14 + 28 = 42.
    const std::pair<std::string, const char*> cases[] = {
        {"", "nothing to search for"}, {"   ", "nothing to search for"}, {"日本", "'日' (U+65E5) cannot be searched for"},
        {"a\tb", "(U+0009) cannot be searched for"}, {std::string(41, 'x'), "41 characters"},
        {std::string(14, 'X') + "ЩЩЩЩЩЩЩЩЩЩЩЩЩЩ", "42 characters long (as sent)"}};
    for (const auto& [typed, why] : cases) {
        std::string error;
        EXPECT_FALSE(searchPattern(typed, error)) << typed;
        EXPECT_NE(error.find(why), std::string::npos) << typed << ": " << error;
    }
    std::string error;
    EXPECT_TRUE(searchPattern(std::string(40, 'x'), error));
}

TEST(DirectorySearchExchange, AcknowledgesEachStationUntilTheEndOfTheList) {
    SearchExchange search;
    const auto one = reply(12345, "Club Berlin", 1, "club.example.org", {0, 0, 0, 0}, 134, 7);
    const auto two = reply(777, "M\xFCller", 4, "", {192, 0, 2, 7}, 2000, 0);
    // Type 0 marks this entry as not usable. It is acknowledged like the others, since the
    // directory waits for that before its next reply, but it is counted in unusable() and not
    // listed.
    const auto deleted = reply(55, "gone", 0, "x", {0, 0, 0, 0}, 134, 0);
    EXPECT_EQ(search.onPacket(0x05, one.data(), one.size()), encodeSearchAcknowledge());
    EXPECT_EQ(search.onPacket(0x05, deleted.data(), deleted.size()), encodeSearchAcknowledge());
    EXPECT_EQ(search.onPacket(0x05, two.data(), two.size()), encodeSearchAcknowledge());
    EXPECT_EQ(search.outcome(), SearchExchange::Outcome::Going);
    // Type 9 ends the list. It takes no acknowledgement, and from here on even a good reply is
    // ignored.
    EXPECT_EQ(search.onPacket(0x09, nullptr, 0), "");
    EXPECT_EQ(search.outcome(), SearchExchange::Outcome::Found);
    ASSERT_EQ(search.stations().size(), 2u);
    EXPECT_EQ(search.unusable(), 1u);
    EXPECT_EQ(search.stations()[1].name, "Müller");
    EXPECT_EQ(search.onPacket(0x05, one.data(), one.size()), "") << "nothing after the end";

    // Columns are as wide as their longest cell plus two blanks, counted in characters, so the
    // two-byte ü does not shift the row. A station without a host name shows its address,
    // extension 7 is written 07, and extension 0 leaves the cell empty with no blanks trailing.
    EXPECT_EQ(searchTableLines(search.stations()),
              (std::vector<std::string>{
                  "number  name         type     host or address   port  extension",
                  "12345   Club Berlin  i-Telex  club.example.org  134   07",
                  "777     Müller       text     192.0.2.7         2000",
              }));
}

TEST(DirectorySearchExchange, EndsOnARefusalAFaultOrTooManyStations) {
    SearchExchange refused;
    // The refusal's text comes from the directory, so it is made printable: the control byte 01
    // becomes a question mark and E9 is read as ISO 8859-1 é.
    const std::string text = "bad\x01pattern\xE9";
    EXPECT_EQ(refused.onPacket(0xFF, reinterpret_cast<const uint8_t*>(text.data()), text.size()), "");
    EXPECT_EQ(refused.outcome(), SearchExchange::Outcome::Refused);
    EXPECT_EQ(refused.why(), "bad?patterné");

    SearchExchange nothing;
    nothing.onPacket(0x04, nullptr, 0);
    EXPECT_EQ(nothing.outcome(), SearchExchange::Outcome::Found) << "Peer_not_found: no station matched";
    EXPECT_TRUE(nothing.stations().empty());

    SearchExchange odd;
    const uint8_t confirm[4] = {1, 2, 3, 4};
    odd.onPacket(0x02, confirm, 4);
    EXPECT_EQ(odd.outcome(), SearchExchange::Outcome::Faulty);
    EXPECT_EQ(odd.why(), "an answer of type 2");

    SearchExchange shortReply;
    // Four bytes cannot hold the 100 of a reply, so the payload is counted as unusable and its
    // fields are not taken.
    shortReply.onPacket(0x05, confirm, 4);
    EXPECT_EQ(shortReply.unusable(), 1u) << "a short reply names no station";

    SearchExchange endless;
    const auto one = reply(1, "x", 2, "", {127, 0, 0, 1}, 134, 0);
    std::size_t acknowledged = 0;
    // Ten replies more than fit. The one that fills the list is kept but not acknowledged, as the
    // exchange ends there, which is why acknowledgements come to one less than MAX_STATIONS. What
    // was gathered still counts as Found, with cutShort() telling that more may exist.
    for (std::size_t i = 0; i < SearchExchange::MAX_STATIONS + 10; ++i)
        if (!endless.onPacket(0x05, one.data(), one.size()).empty()) ++acknowledged;
    EXPECT_EQ(endless.outcome(), SearchExchange::Outcome::Found);
    EXPECT_TRUE(endless.cutShort());
    EXPECT_EQ(endless.stations().size(), SearchExchange::MAX_STATIONS);
    EXPECT_EQ(acknowledged, SearchExchange::MAX_STATIONS - 1);
}

TEST(DirectorySearch, NamesEachType) {
    EXPECT_EQ(stationTypeWords(1), "i-Telex");
    EXPECT_EQ(stationTypeWords(2), "i-Telex");
    EXPECT_EQ(stationTypeWords(3), "text");
    EXPECT_EQ(stationTypeWords(4), "text");
    EXPECT_EQ(stationTypeWords(5), "i-Telex (dynamic address)");
}

}  // namespace
}  // namespace host::calls
