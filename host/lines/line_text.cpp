/*
 * Turns UTF-8 text into line codes by way of cp866, one character at a time, with one shift
 * register carried through the whole text. The first character without a line code ends the
 * encoding, and the codes gathered so far are dropped.
 */
#include "host/lines/line_text.h"

#include <cstdio>

#include "encoding/encoding.h"
#include "telecode/telecode.h"

namespace host::lines {

std::string describeCharacter(char32_t ch) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", unsigned(ch));
    std::string text;
    // Control characters, DEL and U+FFFD are named by number alone: a tab gives (U+0009).
    if (ch >= 0x20 && ch != 0x7F && ch != 0xFFFD) {
        text += '\'';
        encoding::appendUtf8(text, ch);
        text += "' ";
    }
    return text + "(" + code + ")";
}

std::optional<std::vector<uint8_t>> lineCodesForText(std::string_view utf8, std::string& error) {
    const telecode::EncodeTable& table = telecode::encodeTable(telecode::Variant::Cp866);
    std::vector<uint8_t> codes;
    uint8_t txRegister = 0;
    for (char32_t ch : encoding::decodeUtf8(utf8)) {
        if (ch == U'\n') {
            telecode::encodeKey(13, txRegister, table, [&](uint8_t code) { codes.push_back(code); });
            continue;
        }
        std::optional<uint8_t> byte = encoding::fromUnicode(ch, encoding::Encoding::Cp866);
        // A zero table entry means no line code, even though cp866 has a byte for the character.
        if (!byte || table[*byte] == 0) {
            error = describeCharacter(ch) + " cannot be sent on the teleprinter line";
            return std::nullopt;
        }
        telecode::encodeKey(*byte, txRegister, table, [&](uint8_t code) { codes.push_back(code); });
    }
    return codes;
}

std::string_view farEndGreeting() {
    return "ЗЦЗЦ ДЕ ЦЕНТРАЛЬНАЯ\n"
           "ТЕЛЕГРАММА 17 СЛОВ 12 ПРИБЫВАЮ ПОЕЗДОМ 34 ВСТРЕЧАЙТЕ ИВАНОВ\n"
           "ZELTAR TEST 0123456789\n";
}

}  // namespace host::lines
