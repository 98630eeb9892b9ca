// Feeds arbitrary bytes as a phone book, a dial target, a telegram file, an outbox file, an
// answerback pair, a search text and a directory server's answer. Nothing may crash, hang or
// read out of bounds; a prepared telegram's lines fit the carriage, every phone book entry
// has a name and a target that reads, and an empty expected answerback is always contained.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "encoding/encoding.h"
#include "host/calls/answerback.h"
#include "host/calls/dial_target.h"
#include "host/calls/directory_search.h"
#include "host/calls/outbox.h"
#include "host/calls/phone_book.h"
#include "host/calls/telegram_text.h"

namespace {

using namespace host::calls;

void phoneBookAndDialling(std::string_view text) {
    std::vector<std::string> problems;
    const PhoneBook book = PhoneBook::parse(text, problems);
    for (const auto& entry : book.entries()) {
        std::string error;
        if (entry.name.empty() || !parseAddress(entry.target, error)) __builtin_trap();
        if (book.find(entry.name) == nullptr) __builtin_trap();
    }
    (void)phoneBookLines(book);
    const std::string_view typed = text.substr(0, text.find('\n'));
    std::string error;
    if (const auto target = parseDialTarget(typed, book, error)) (void)target->describe();
}

void telegram(std::string_view text, std::size_t width) {
    const PreparedTelegram t = prepareTelegram(text, width);
    (void)describeBadCharacters(t.bad);
    std::size_t column = 0;
    for (char32_t ch : encoding::decodeUtf8(t.text)) {
        column = ch == U'\n' ? 0 : column + 1;
        if (column > width) __builtin_trap();
    }
    std::string error;
    if (const auto outbox = splitOutboxTelegram(text, error)) (void)prepareTelegram(outbox->text);
}

void answerbacks(std::string_view text) {
    const std::size_t half = text.size() / 2;
    (void)answerbackContains(text.substr(0, half), text.substr(half));
    if (!answerbackContains(text, "")) __builtin_trap();
    (void)answerbackKey(text);
}

void directoryAnswer(const uint8_t* data, std::size_t size) {
    std::string error;
    if (const auto pattern = searchPattern(std::string_view(reinterpret_cast<const char*>(data), size), error))
        if (encodePeerSearch(*pattern).size() != 43) __builtin_trap();
    SearchExchange search;
    for (std::size_t at = 0; at + 2 <= size && search.outcome() == SearchExchange::Outcome::Going;) {
        const uint8_t type = data[at], length = data[at + 1];
        at += 2;
        const std::size_t have = std::min<std::size_t>(length, size - at);
        (void)search.onPacket(type, data + at, have);
        at += have;
    }
    (void)searchTableLines(search.stations());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    phoneBookAndDialling(text);
    telegram(text, 1 + data[0] % 80);
    answerbacks(text);
    directoryAnswer(data, size);
    return 0;
}
