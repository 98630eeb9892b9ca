#include "host/lines/itelex/itelex_text.h"

#include <string_view>

#include "encoding/encoding.h"
#include "telecode/telecode.h"

namespace host::itelex {
namespace {

// The ISO 8859-5 variant of the tables tells carriage return (0Dh) from line feed (0Ah), and
// the machine's main encoding holds its letters at the same positions.
constexpr auto VARIANT = telecode::Variant::Iso8859_5;
constexpr auto ENCODING = encoding::Encoding::Main;

// The bytes at the end of `text` that begin a UTF-8 sequence the text does not finish.
std::size_t unfinishedTail(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = uint8_t(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

void TextToCodes::feed(const uint8_t* bytes, std::size_t size, std::vector<uint8_t>& codes) {
    pending_.append(reinterpret_cast<const char*>(bytes), size);
    const std::size_t keep = unfinishedTail(pending_);
    const std::u32string text = encoding::decodeUtf8(std::string_view(pending_).substr(0, pending_.size() - keep));
    pending_.erase(0, pending_.size() - keep);

    const telecode::EncodeTable& table = telecode::encodeTable(VARIANT);
    auto sink = [&](uint8_t code) { codes.push_back(code); };
    for (char32_t ch : text) {
        const bool lineFeedOfReturn = ch == U'\n' && afterReturn_;
        afterReturn_ = ch == U'\r';
        if (lineFeedOfReturn) continue;
        if (ch == U'\r' || ch == U'\n') {
            telecode::encodeKey(13, txRegister_, table, sink);
            continue;
        }
        const auto byte = encoding::fromUnicode(ch, ENCODING);
        if (byte && *byte >= 0x20) telecode::encodeChar(*byte, txRegister_, table, sink);
    }
}

namespace {

std::size_t charactersBegun(const char* bytes, std::size_t size) {
    return std::size_t(std::count_if(bytes, bytes + size, [](char byte) { return (uint8_t(byte) & 0xC0) != 0x80; }));
}

}  // namespace

void TextBacklog::add(const uint8_t* bytes, std::size_t size) {
    const auto* text = reinterpret_cast<const char*>(bytes);
    bytes_.append(text, size);
    characters_ += charactersBegun(text, size);
}

std::string TextBacklog::take(std::size_t most) {
    std::string front = bytes_.substr(0, most);
    bytes_.erase(0, front.size());
    characters_ -= std::min(characters_, charactersBegun(front.data(), front.size()));
    return front;
}

void TextBacklog::clear() {
    bytes_.clear();
    characters_ = 0;
}

std::string CodesToText::feed(uint8_t code) {
    // ITA2's figures by code; 0 where it has nothing to print (blank, shifts, who-are-you,
    // the three unassigned codes). Carriage return, line feed and space are the same in both.
    static constexpr char FIGURES[32] = {0,   '3', '\n', '-', ' ', '\'', '8', '7', '\r', 0,   '4',
                                         '\a', ',', 0,    ':', '(', '5',  '+', ')', '2',  0,   '6',
                                         '0', '1', '9',  '?', 0,   0,    '.', '/', '=',  0};
    code &= telecode::CODE_MASK;
    if (code == 27 || code == 31) {
        figures_ = code == 27;
        return {};
    }
    if (code == 0) return {};
    if (figures_) return FIGURES[code] ? std::string(1, FIGURES[code]) : std::string();
    const uint8_t byte = telecode::decodeTable(VARIANT)[telecode::REGISTER_LATIN][code];
    return std::string(1, char(byte));  // A to Z, carriage return, line feed, space
}

}  // namespace host::itelex
