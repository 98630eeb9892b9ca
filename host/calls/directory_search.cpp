/*
 * Turns an operator's search text into the packets of a directory search, and the server's answers
 * into stations or the words for why there are none. The text goes through searchPattern() and
 * then encodePeerSearch(); each packet that comes back goes to SearchExchange::onPacket(), which
 * reads it with decodeSearchReply() and returns the bytes to send next. The exchange keeps
 * stations, counts and outcome between packets, so one object serves one search: once its outcome
 * leaves Going, it stays as it is.
 */
#include "host/calls/directory_search.h"

#include "encoding/encoding.h"
#include "host/calls/latin_transliteration.h"
#include "host/calls/text_table.h"
#include "host/lines/itelex/itelex_codec.h"
#include "host/lines/itelex/itelex_packet.h"
#include "host/lines/line_text.h"

namespace host::calls {
namespace {

constexpr uint8_t PEER_NOT_FOUND = 0x04, PEER_REPLY_V1 = 0x05;
constexpr uint8_t SEARCH_VERSION = 0x01;

}  // namespace

std::optional<std::string> searchPattern(std::string_view utf8, std::string& error) {
    std::string out;
    for (char32_t ch : encoding::decodeUtf8(utf8)) {
        // latinOfCyrillic() gives none for Ъ, so it has a branch of its own below; without that,
        // the last branch would refuse the whole text.
        if (const auto latin = latinOfCyrillic(ch)) {
            out += *latin;
        } else if (ch == U'Ъ' || ch == U'ъ') {
            out += '\'';  // the line sends it as the apostrophe that shares its code
        } else if (ch >= 0x20 && ch != 0x7F && !(ch >= 0x80 && ch < 0xA0) && ch <= 0xFF) {
            // Up to U+00FF the code point is itself the ISO 8859-1 byte: é (U+00E9) goes as E9.
            // Both ranges of control characters were kept out by the condition.
            out += char(ch);
        } else {
            error = lines::describeCharacter(ch) + " cannot be searched for: the directory knows ISO 8859-1 only";
            return std::nullopt;
        }
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        error = "nothing to search for: type part of a name";
        return std::nullopt;
    }
    // At least one character is not a blank here, so the second find cannot fail: "  MOSKWA " has
    // first 2 and last 7, which leaves 6 characters.
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    // Measured after the transliteration, because that is what fills the packet: one Щ goes as SC
    // and takes two of the 40 bytes.
    if (out.size() > SEARCH_PATTERN_BYTES) {
        error = "the search text is " + std::to_string(out.size()) + " characters long (as sent); the directory takes " +
                std::to_string(SEARCH_PATTERN_BYTES);
        return std::nullopt;
    }
    return out;
}

std::string encodePeerSearch(std::string_view latin1Pattern) {
    // The length byte counts the version and the pattern, 1 + 40 = 41 (29 hex), but not the type
    // byte or itself.
    std::string out{char(PEER_SEARCH), char(1 + SEARCH_PATTERN_BYTES), char(SEARCH_VERSION)};
    std::string pattern(latin1Pattern.substr(0, SEARCH_PATTERN_BYTES));
    // The server expects the field at its full width: MOSKWA is followed by 34 NULs, and the
    // packet is 43 bytes whatever the pattern.
    pattern.resize(SEARCH_PATTERN_BYTES, '\0');
    return out + pattern;
}

// The braces make these two bytes, the type and a length of 0; in parentheses they would be a
// repeat count and a fill character.
std::string encodeSearchAcknowledge() { return std::string{char(SEARCH_ACKNOWLEDGE), 0}; }

std::string encodeDirectoryError(std::string_view latin1Text) {
    // One byte holds the length, so a longer text is cut to 255 rather than sent with a length
    // that does not match it.
    const std::string_view text = latin1Text.substr(0, 255);
    return std::string{char(DIRECTORY_ERROR), char(text.size())} + std::string(text);
}

std::string directoryErrorText(const uint8_t* data, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size && data[i] != 0; ++i) {
        const uint8_t b = data[i];
        if (b < 0x20 || (b >= 0x7F && b < 0xA0)) out += '?';
        else encoding::appendUtf8(out, char32_t(b));
    }
    return out;
}

SearchReply decodeSearchReply(uint8_t type, const uint8_t* data, std::size_t size) {
    SearchReply reply;
    switch (type) {
    case PEER_REPLY_V1: {
        const itelex::DirectoryAnswer answer = itelex::decodeDirectory(type, std::vector<uint8_t>(data, data + size));
        if (const auto* peer = std::get_if<itelex::PeerReply>(&answer)) {
            reply.station = peer->entry;
            reply.text = peer->why;
        }
        // The station alone decides: an answer that decodes to something other than a PeerReply
        // leaves it empty too, and counts as Unusable with no text.
        reply.kind = reply.station ? SearchReply::Kind::Station : SearchReply::Kind::Unusable;
        return reply;
    }
    case END_OF_LIST:
    // No match is read as a list that ends at once, so such a search finishes as Found with no
    // stations, not as an error.
    case PEER_NOT_FOUND: reply.kind = SearchReply::Kind::EndOfList; return reply;
    case DIRECTORY_ERROR:
        reply.kind = SearchReply::Kind::Refused;
        reply.text = directoryErrorText(data, size);
        return reply;
    default:
        reply.kind = SearchReply::Kind::Unexpected;
        reply.text = "an answer of type " + std::to_string(type);
        return reply;
    }
}

std::string SearchExchange::onPacket(uint8_t type, const uint8_t* data, std::size_t size) {
    if (outcome_ != Outcome::Going) return {};
    SearchReply reply = decodeSearchReply(type, data, size);
    switch (reply.kind) {
    case SearchReply::Kind::Station:
        stations_.push_back(std::move(*reply.station));
        // The last station taken is not acknowledged, so the server is not asked for another and
        // the search ends here.
        if (stations_.size() >= MAX_STATIONS) {
            cutShort_ = true;
            outcome_ = Outcome::Found;
            return {};
        }
        return encodeSearchAcknowledge();
    // Acknowledged like a station, since the server sends the next one only after that; otherwise
    // one deleted entry would hold up the rest of the list.
    case SearchReply::Kind::Unusable: ++unusable_; return encodeSearchAcknowledge();
    case SearchReply::Kind::EndOfList: outcome_ = Outcome::Found; return {};
    case SearchReply::Kind::Refused:
        outcome_ = Outcome::Refused;
        why_ = reply.text;
        return {};
    case SearchReply::Kind::Unexpected:
        outcome_ = Outcome::Faulty;
        why_ = reply.text;
        return {};
    }
    return {};
}

std::string_view stationTypeWords(uint8_t type) {
    switch (type) {
    case 1:
    case 2: return "i-Telex";
    case 3:
    case 4: return "text";
    case 5: return "i-Telex (dynamic address)";
    default: return "?";
    }
}

std::vector<std::string> searchTableLines(const std::vector<itelex::DirectoryEntry>& stations) {
    std::vector<std::vector<std::string>> rows{{"number", "name", "type", "host or address", "port", "extension"}};
    for (const auto& s : stations)
        rows.push_back({std::to_string(s.number), s.name, std::string(stationTypeWords(s.type)), s.host,
                        std::to_string(s.port), itelex::extensionText(s.extension).value_or("?")});
    return alignedColumns(rows);
}

}  // namespace host::calls
