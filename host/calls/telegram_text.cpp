/*
 * Turns a telegram file into the lines to be typed, or into a list of what cannot be typed.
 * prepareTelegram() decodes one character at a time, checks it, and collects capitals in `line`;
 * at each line end appendBroken() folds that line to the width and adds it to the text. Checking
 * goes on past a bad character, so one pass finds them all.
 */
#include "host/calls/telegram_text.h"

#include "encoding/encoding.h"
#include "host/calls/capitals.h"
#include "host/lines/line_text.h"
#include "telecode/telecode.h"

namespace host::calls {
namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// What the station's keyboard path sends: the main encoding through the telegraph code.
bool stationCanType(char32_t ch) {
    const auto byte = encoding::fromUnicode(ch, encoding::Encoding::Main);
    // Codes below 0x20 are refused, a tab among them; a zero in the table counts as no code for
    // the character.
    return byte && *byte >= 0x20 && telecode::encodeTable(telecode::Variant::Iso8859_5)[*byte] != 0;
}

// One line (no line end) broken to `width` characters.
void appendBroken(std::u32string_view line, std::size_t width, std::string& out, std::size_t& breaks) {
    auto append = [&](std::u32string_view part) {
        for (char32_t ch : part) encoding::appendUtf8(out, ch);
    };
    const std::size_t last = line.find_last_not_of(U' ');
    line = line.substr(0, last == std::u32string_view::npos ? 0 : last + 1);  // blanks at the end print nothing
    while (line.size() > width) {
        // With width 5, "AB CD EF" has a blank at index 5, so "AB CD" goes out and "EF" remains.
        std::size_t cut = line.rfind(U' ', width);  // a blank at `width` leaves exactly `width` before it
        std::size_t end = cut;
        while (end != std::u32string_view::npos && end > 0 && line[end - 1] == U' ') --end;
        // An `end` of 0 means only blanks stand before the cut, and breaking there would put out
        // an empty line. With width 5, three blanks and "ABCDEFG" give three blanks and "AB", then
        // "CDEFG".
        if (cut == std::u32string_view::npos || end == 0) cut = end = width;  // one word to the width: cut it
        append(line.substr(0, end));
        out += '\n';
        ++breaks;
        line.remove_prefix(line.find_first_not_of(U' ', cut));  // some character follows: the end had none
    }
    append(line);
}

}  // namespace

PreparedTelegram prepareTelegram(std::string_view utf8, std::size_t width) {
    PreparedTelegram result;
    // At width 0 the loop in appendBroken() would take nothing off the line and never end.
    if (width == 0) width = CARRIAGE_WIDTH;
    if (utf8.substr(0, BYTE_ORDER_MARK.size()) == BYTE_ORDER_MARK) utf8.remove_prefix(BYTE_ORDER_MARK.size());
    std::size_t lineNumber = 1, column = 0;
    std::u32string line;
    while (!utf8.empty()) {
        const encoding::Utf8Step step = encoding::decodeUtf8Step(utf8);
        // U+FFFD may also stand in the file as a proper three-byte character; the length of 1
        // tells a bad byte from it.
        const bool malformed = step.ch == 0xFFFD && step.length == 1 && uint8_t(utf8[0]) >= 0x80;
        utf8.remove_prefix(step.length);
        if (step.ch == U'\r' || step.ch == U'\n') {
            // CR LF is one line end; taken as two it would add an empty line and put later line
            // numbers out.
            if (step.ch == U'\r' && !utf8.empty() && utf8.front() == '\n') utf8.remove_prefix(1);
            appendBroken(line, width, result.text, result.linesBroken);
            result.text += '\n';
            line.clear();
            ++lineNumber;
            column = 0;
            continue;
        }
        ++column;
        if (malformed || !stationCanType(step.ch)) {
            result.bad.push_back({lineNumber, column, step.ch, malformed});
            continue;
        }
        line += capitalOf(step.ch);
    }
    // A last line without a line end is typed without one.
    if (!line.empty()) appendBroken(line, width, result.text, result.linesBroken);
    // No partial text is handed out: one bad character empties it.
    if (!result.ok()) result.text.clear();
    return result;
}

std::string describeBadCharacters(const std::vector<BadCharacter>& bad, std::size_t atMost) {
    std::string out;
    for (std::size_t i = 0; i < bad.size() && i < atMost; ++i) {
        const BadCharacter& b = bad[i];
        out += (i ? "; " : "") + ("line " + std::to_string(b.line) + ", column " + std::to_string(b.column) + ": ") +
               (b.notUtf8 ? std::string("a byte that is not UTF-8") : lines::describeCharacter(b.ch));
    }
    // With 12 bad characters and atMost 10 this adds "; and 2 more".
    if (bad.size() > atMost) out += "; and " + std::to_string(bad.size() - atMost) + " more";
    return out;
}

}  // namespace host::calls
