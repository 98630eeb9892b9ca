// The directory searched by name. TCP to a directory server, little-endian, a type byte and a
// length byte before each packet:
//   Peer_search     0A 29  version 01, the pattern (40 bytes, ISO 8859-1, NUL-padded; the
//                          public server matches each blank-separated word as part of a name)
//   Peer_reply_v1   05 64  one station, laid out as for the look-up by number (itelex_directory.h)
//   Acknowledge     08 00  the client asks for the next station
//   End_of_list     09 00  no more stations
//   Error           FF nn  the server's refusal, nn bytes of text
// The server sends one station at a time; the client acknowledges each. Letters ISO 8859-1
// cannot hold are not sent as they are: Cyrillic goes in the Latin telegraph transliteration
// the line uses (МОСКВА -> MOSKWA). Everything here is encoding and decoding, without I/O.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/lines/itelex/itelex_directory.h"

namespace host::calls {

inline constexpr uint8_t PEER_SEARCH = 0x0A, SEARCH_ACKNOWLEDGE = 0x08, END_OF_LIST = 0x09, DIRECTORY_ERROR = 0xFF;
inline constexpr std::size_t SEARCH_PATTERN_BYTES = 40;

// The pattern as the server gets it (ISO 8859-1), or none with `error` naming the character
// that cannot be sent or saying it is empty or too long.
std::optional<std::string> searchPattern(std::string_view utf8, std::string& error);
// The whole Peer_search packet for a pattern searchPattern() took.
std::string encodePeerSearch(std::string_view latin1Pattern);
std::string encodeSearchAcknowledge();
// The error packet a server refuses with: FF, the length, the text (ISO 8859-1).
std::string encodeDirectoryError(std::string_view latin1Text);
// An error packet's text for the operator: ISO 8859-1 as UTF-8, up to its first NUL, control
// bytes as '?'.
std::string directoryErrorText(const uint8_t* data, std::size_t size);

// One packet of the server's answer, read.
struct SearchReply {
    enum class Kind {
        Station,     // `station` is one to call
        Unusable,    // a reply for no station to call (deleted, reached by e-mail); `text` says why
        EndOfList,   // End_of_list, or Peer_not_found (nothing matched)
        Refused,     // an error packet; `text` is the server's
        Unexpected,  // a packet of another type; `text` says which
    };
    Kind kind = Kind::Unexpected;
    std::optional<itelex::DirectoryEntry> station;
    std::string text;
};
SearchReply decodeSearchReply(uint8_t type, const uint8_t* data, std::size_t size);

// The client's side of one search, packet by packet: what to send after each packet, and what
// was found. At most MAX_STATIONS stations are taken; then the search ends as if the list had.
class SearchExchange {
public:
    static constexpr std::size_t MAX_STATIONS = 1000;
    enum class Outcome { Going, Found, Refused, Faulty };

    // The bytes to send for the packet that came (the acknowledge, or nothing once it is over).
    std::string onPacket(uint8_t type, const uint8_t* data, std::size_t size);
    Outcome outcome() const { return outcome_; }
    const std::vector<itelex::DirectoryEntry>& stations() const { return stations_; }
    std::size_t unusable() const { return unusable_; }  // replies that named no station to call
    bool cutShort() const { return cutShort_; }          // MAX_STATIONS were taken
    const std::string& why() const { return why_; }      // the refusal's text, or the fault

private:
    Outcome outcome_ = Outcome::Going;
    std::vector<itelex::DirectoryEntry> stations_;
    std::size_t unusable_ = 0;
    bool cutShort_ = false;
    std::string why_;
};

// "i-Telex", "text" or "i-Telex (dynamic address)" for a directory entry's type.
std::string_view stationTypeWords(uint8_t type);
// The stations as a table: number, name, type, host or address, port, extension.
std::vector<std::string> searchTableLines(const std::vector<itelex::DirectoryEntry>& stations);

}  // namespace host::calls
