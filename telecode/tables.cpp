// The code-to-character and character-to-code tables of the three-register telegraph code.
// Both variants come from one description written in Unicode letters; the only differences
// between them are the byte values of the Cyrillic letters and the character of code 2.
#include <array>

#include "telecode/telecode.h"

namespace telecode {
namespace {

constexpr char32_t SHIFT = 0;          // a register shift: no character
constexpr char32_t LINE_END = 0xFFFF;  // code 2: CR in cp866, LF in ISO 8859-5

// One row per register, indexed by code.
constexpr char32_t CYRILLIC_ROW[32] = {
    SHIFT, U'Е', LINE_END, U'А', U' ', U'С', U'И', U'У', U'\r', U'Д', U'Р', U'Й', U'Н', U'Ф', U'Ц', U'К',
    U'Т',  U'З', U'Л',     U'В', U'Х', U'Ы', U'П', U'Я', U'О',  U'Б', U'Г', SHIFT, U'М', U'Ь', U'Ж', SHIFT};
constexpr char32_t FIGURE_ROW[32] = {
    SHIFT, U'3', LINE_END, U'-', U' ', U'"', U'8', U'7', U'\r', U'\a', U'Ч', U'Ю', U',', U'Э', U':', U'(',
    U'5',  U'+', U')',     U'2', U'Щ', U'6', U'0', U'1', U'9',  U'?',  U'Ш', SHIFT, U'.', U'/', U'=', SHIFT};
constexpr char32_t LATIN_ROW[32] = {
    SHIFT, U'E', LINE_END, U'A', U' ', U'S', U'I', U'U', U'\r', U'D', U'R', U'J', U'N', U'F', U'C', U'K',
    U'T',  U'Z', U'L',     U'W', U'H', U'Y', U'P', U'Q', U'O',  U'B', U'G', SHIFT, U'M', U'X', U'V', SHIFT};

struct Sendable {
    char32_t ch;
    uint8_t code;
};

// What each register sends. Register 0 needs no shift and leaves the transmit register alone.
constexpr Sendable ANY_REGISTER[] = {{U' ', 4}, {U'\r', 8}, {U'\n', 2}};
constexpr Sendable CYRILLIC_SEND[] = {
    {U'А', 3},  {U'Б', 25}, {U'В', 19}, {U'Г', 26}, {U'Д', 9},  {U'Е', 1},  {U'Ж', 30},
    {U'З', 17}, {U'И', 6},  {U'Й', 11}, {U'К', 15}, {U'Л', 18}, {U'М', 28}, {U'Н', 12},
    {U'О', 24}, {U'П', 22}, {U'Р', 10}, {U'С', 5},  {U'Т', 16}, {U'У', 7},  {U'Ф', 13},
    {U'Х', 20}, {U'Ц', 14}, {U'Ы', 21}, {U'Ь', 29}, {U'Я', 23}, {U'Ё', 1}};
constexpr Sendable FIGURE_SEND[] = {
    {U'\'', 5}, {U'(', 15}, {U')', 18}, {U'+', 17}, {U',', 12}, {U'-', 3},  {U'.', 28},
    {U'/', 29}, {U':', 14}, {U'=', 30}, {U'?', 25}, {U'0', 22}, {U'1', 23}, {U'2', 19},
    {U'3', 1},  {U'4', 10}, {U'5', 16}, {U'6', 21}, {U'7', 7},  {U'8', 6},  {U'9', 24},
    {U'Ч', 10}, {U'Ш', 26}, {U'Щ', 20}, {U'Ъ', 5},  {U'Э', 13}, {U'Ю', 11}};
constexpr Sendable LATIN_SEND[] = {
    {U'A', 3},  {U'B', 25}, {U'C', 14}, {U'D', 9},  {U'E', 1},  {U'F', 13}, {U'G', 26},
    {U'H', 20}, {U'I', 6},  {U'J', 11}, {U'K', 15}, {U'L', 18}, {U'M', 28}, {U'N', 12},
    {U'O', 24}, {U'P', 22}, {U'Q', 23}, {U'R', 10}, {U'S', 5},  {U'T', 16}, {U'U', 7},
    {U'V', 30}, {U'W', 19}, {U'X', 29}, {U'Y', 21}, {U'Z', 17}};

// The byte of a character in a variant. Only characters the rows above use are handled:
// ASCII, the Cyrillic capitals and small letters, Ё and ё (F0h and F1h in both variants).
constexpr uint8_t byteOf(char32_t ch, Variant variant) {
    bool cp866 = variant == Variant::Cp866;
    if (ch == LINE_END) return cp866 ? 0x0D : 0x0A;
    if (ch < 0x80) return uint8_t(ch);
    if (ch == U'Ё') return 0xF0;
    if (ch == U'ё') return 0xF1;
    if (ch >= U'А' && ch <= U'Я') return uint8_t((cp866 ? 0x80 : 0xB0) + (ch - U'А'));
    if (ch >= U'а' && ch <= U'п') return uint8_t((cp866 ? 0xA0 : 0xD0) + (ch - U'а'));
    if (ch >= U'р' && ch <= U'я') return uint8_t(0xE0 + (ch - U'р'));
    return 0;  // not reached: every character above is covered
}

// The small letter of a capital, or 0 when there is none.
constexpr char32_t smallOf(char32_t ch) {
    if (ch >= U'A' && ch <= U'Z') return ch + 0x20;
    if (ch >= U'А' && ch <= U'Я') return ch + 0x20;
    if (ch == U'Ё') return U'ё';
    return 0;
}

constexpr DecodeTable makeDecodeTable(Variant variant) {
    DecodeTable table{};
    const char32_t* rows[4] = {nullptr, CYRILLIC_ROW, FIGURE_ROW, LATIN_ROW};
    for (int reg = REGISTER_CYRILLIC; reg <= REGISTER_LATIN; ++reg)
        for (int code = 0; code < 32; ++code) table[reg][code] = byteOf(rows[reg][code], variant);
    return table;
}

template <std::size_t N>
constexpr void addSendable(EncodeTable& table, const Sendable (&list)[N], uint8_t reg, Variant variant) {
    for (const Sendable& s : list) {
        uint8_t entry = uint8_t(reg * 32 + s.code);
        table[byteOf(s.ch, variant)] = entry;
        if (char32_t small = smallOf(s.ch)) table[byteOf(small, variant)] = entry;
    }
}

constexpr EncodeTable makeEncodeTable(Variant variant) {
    EncodeTable table{};
    addSendable(table, ANY_REGISTER, 0, variant);
    addSendable(table, CYRILLIC_SEND, REGISTER_CYRILLIC, variant);
    addSendable(table, FIGURE_SEND, REGISTER_FIGURES, variant);
    addSendable(table, LATIN_SEND, REGISTER_LATIN, variant);
    return table;
}

constexpr DecodeTable DECODE_CP866 = makeDecodeTable(Variant::Cp866);
constexpr DecodeTable DECODE_ISO8859_5 = makeDecodeTable(Variant::Iso8859_5);
constexpr EncodeTable ENCODE_CP866 = makeEncodeTable(Variant::Cp866);
constexpr EncodeTable ENCODE_ISO8859_5 = makeEncodeTable(Variant::Iso8859_5);

}  // namespace

const DecodeTable& decodeTable(Variant variant) {
    return variant == Variant::Cp866 ? DECODE_CP866 : DECODE_ISO8859_5;
}

const EncodeTable& encodeTable(Variant variant) {
    return variant == Variant::Cp866 ? ENCODE_CP866 : ENCODE_ISO8859_5;
}

uint8_t decodeCode(uint8_t code, uint8_t& rxRegister, const DecodeTable& table) {
    code &= CODE_MASK;  // a line byte with stray upper bits must not index past the row
    for (uint8_t reg = REGISTER_CYRILLIC; reg <= REGISTER_LATIN; ++reg) {
        if (code == SHIFT_CODE[reg]) {
            rxRegister = reg;
            return 0;
        }
    }
    if (rxRegister < REGISTER_CYRILLIC || rxRegister > REGISTER_LATIN) return 0;
    return table[rxRegister][code];
}

}  // namespace telecode
