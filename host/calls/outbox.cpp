/*
 * Tells telegrams from work files by their names and splits a telegram's content into destination
 * and text. Neither function touches the disk; the caller lists the folder and reads the file.
 */
#include "host/calls/outbox.h"

#include "host/calls/field_text.h"

namespace host::calls {

bool isOutboxTelegram(std::string_view name) {
    auto endsWith = [&](std::string_view tail) {
        if (name.size() < tail.size()) return false;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            char c = name[name.size() - tail.size() + i];
            // Only the name is folded, so "A.TMP" is caught too, and the tails passed in must be
            // in small letters.
            if (c >= 'A' && c <= 'Z') c = char(c + 0x20);
            if (c != tail[i]) return false;
        }
        return true;
    };
    return !name.empty() && name.front() != '.' && !endsWith("~") && !endsWith(".tmp");
}

std::optional<OutboxTelegram> splitOutboxTelegram(std::string_view content, std::string& error) {
    // A UTF-8 byte order mark would otherwise become part of the destination.
    if (content.substr(0, 3) == "\xEF\xBB\xBF") content.remove_prefix(3);
    const auto end = content.find_first_of("\r\n");
    const std::string_view first = withoutBlanksAround(content.substr(0, end));
    if (first.empty()) {
        error = "the first line names no destination (a number, HOST[:PORT][/EXT] or a short name)";
        return std::nullopt;
    }
    OutboxTelegram t;
    t.destination = std::string(first);
    if (end != std::string_view::npos) {
        std::size_t rest = end + 1;
        // CR LF is one line end: in "123\r\nHELLO" end is 3 and rest becomes 5, so the text does
        // not begin with a stray line feed.
        if (content[end] == '\r' && rest < content.size() && content[rest] == '\n') ++rest;
        t.text = std::string(content.substr(rest));
    }
    return t;
}

}  // namespace host::calls
