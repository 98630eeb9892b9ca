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

std::string CodesToText::feed(uint8_t code) {
    const uint8_t byte = telecode::decodeCode(code & 0x1F, rxRegister_, telecode::decodeTable(VARIANT));
    if (byte == 0) return {};
    std::string text;
    if (byte < 0x20) text += char(byte);  // carriage return, line feed, the bell
    else encoding::appendUtf8(text, encoding::toUnicode(byte, ENCODING));
    return text;
}

}  // namespace host::itelex
