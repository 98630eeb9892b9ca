/*
 * Finds the Latin letters for a Cyrillic one by way of the telegraph code: the letter is encoded,
 * and its register and code choose the answer. The Cyrillic register leads to the Latin letter
 * with the same code, the figures register to the i-Telex transliterations.
 */
#include "host/calls/latin_transliteration.h"

#include <array>

#include "encoding/encoding.h"
#include "host/calls/capitals.h"
#include "host/lines/itelex/itelex_ita2.h"
#include "telecode/telecode.h"

namespace host::calls {
namespace {

// The letters of the Latin register by code, each as a one-letter string (the shifts empty).
const std::array<std::string, 32>& latinLetters() {
    // Built at the first call and kept for the program's life, so the views latinOfCyrillic()
    // returns into these strings stay valid.
    static const std::array<std::string, 32> letters = [] {
        std::array<std::string, 32> out;
        const auto& row = telecode::decodeTable(telecode::Variant::Iso8859_5)[telecode::REGISTER_LATIN];
        for (int code = 0; code < 32; ++code)
            if (row[code] >= 'A' && row[code] <= 'Z') out[code] = std::string(1, char(row[code]));
        return out;
    }();
    return letters;
}

}  // namespace

std::optional<std::string_view> latinOfCyrillic(char32_t ch) {
    ch = capitalOf(ch);
    // Ё is tested apart because Unicode places it outside the run from А to Я.
    if (!(ch >= U'А' && ch <= U'Я') && ch != U'Ё') return std::nullopt;
    const auto byte = encoding::fromUnicode(ch, encoding::Encoding::Main);
    if (!byte) return std::nullopt;
    const uint8_t entry = telecode::encodeTable(telecode::Variant::Iso8859_5)[*byte];
    // Bits 5 and 6 of the entry name the register, the bits under CODE_MASK the code within it.
    const uint8_t reg = (entry >> 5) & 3, code = entry & telecode::CODE_MASK;
    if (reg == telecode::REGISTER_CYRILLIC && !latinLetters()[code].empty()) return latinLetters()[code];
    if (reg == telecode::REGISTER_FIGURES)
        for (const auto& t : itelex::TRANSLITERATION)
            if (t.figureCode == code) return t.latin;
    return std::nullopt;
}

}  // namespace host::calls
