// The telegraph code tables checked entry by entry against the code chart written out here by
// hand, and the register state machines against known code sequences.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "telecode/telecode.h"

using telecode::Variant;

namespace {

// One row of the code chart: the Cyrillic letter's byte in cp866 and ISO 8859-5, the figure
// register's character in both, and the Latin letter. 0 marks a shift code.
struct ChartRow {
    // Line code 0 to 31, used as the column index into each register's row of the decode table.
    uint8_t code;
    // Register 1, the Cyrillic one. Only the byte positions differ: code 3 is А in both variants,
    // 80h in cp866 and B0h in ISO 8859-5.
    uint8_t cyrCp866, cyrIso;
    // Register 2. It also holds the Cyrillic letters that found no place in register 1, such as
    // code 10, which is Ч.
    uint8_t figCp866, figIso;
    // Register 3. One column serves both variants because they share the ASCII bytes.
    uint8_t latin;
};

// A marker rather than a character, so it must stay a value that no chart entry uses as a real
// byte.
constexpr uint8_t LE = 0xFF;  // line end: resolved per variant below

// Codes 0, 27 and 31 select registers 1, 2 and 3 and are 0 in every column. Codes 2, 4 and 8 mean
// the same in every register, so they can be sent without a shift.
const ChartRow CHART[32] = {
    {0, 0, 0, 0, 0, 0},
    {1, 0x85, 0xB5, '3', '3', 'E'},
    {2, LE, LE, LE, LE, LE},
    {3, 0x80, 0xB0, '-', '-', 'A'},
    {4, ' ', ' ', ' ', ' ', ' '},
    {5, 0x91, 0xC1, '"', '"', 'S'},
    {6, 0x88, 0xB8, '8', '8', 'I'},
    {7, 0x93, 0xC3, '7', '7', 'U'},
    {8, 0x0D, 0x0D, 0x0D, 0x0D, 0x0D},
    {9, 0x84, 0xB4, 0x07, 0x07, 'D'},
    {10, 0x90, 0xC0, 0x97, 0xC7, 'R'},
    {11, 0x89, 0xB9, 0x9E, 0xCE, 'J'},
    {12, 0x8D, 0xBD, ',', ',', 'N'},
    {13, 0x94, 0xC4, 0x9D, 0xCD, 'F'},
    {14, 0x96, 0xC6, ':', ':', 'C'},
    {15, 0x8A, 0xBA, '(', '(', 'K'},
    {16, 0x92, 0xC2, '5', '5', 'T'},
    {17, 0x87, 0xB7, '+', '+', 'Z'},
    {18, 0x8B, 0xBB, ')', ')', 'L'},
    {19, 0x82, 0xB2, '2', '2', 'W'},
    {20, 0x95, 0xC5, 0x99, 0xC9, 'H'},
    {21, 0x9B, 0xCB, '6', '6', 'Y'},
    {22, 0x8F, 0xBF, '0', '0', 'P'},
    {23, 0x9F, 0xCF, '1', '1', 'Q'},
    {24, 0x8E, 0xBE, '9', '9', 'O'},
    {25, 0x81, 0xB1, '?', '?', 'B'},
    {26, 0x83, 0xB3, 0x98, 0xC8, 'G'},
    {27, 0, 0, 0, 0, 0},
    {28, 0x8C, 0xBC, '.', '.', 'M'},
    {29, 0x9C, 0xCC, '/', '/', 'X'},
    {30, 0x86, 0xB6, '=', '=', 'V'},
    {31, 0, 0, 0, 0, 0},
};

// Turns the marker into the byte expected for code 2: carriage return in cp866, line feed in ISO
// 8859-5. Other bytes pass through unchanged.
uint8_t resolve(uint8_t byte, Variant v) {
    if (byte != LE) return byte;
    return v == Variant::Cp866 ? 0x0D : 0x0A;
}

struct VariantCase {
    Variant variant;
    const char* name;
};
const VariantCase VARIANTS[] = {{Variant::Cp866, "cp866"}, {Variant::Iso8859_5, "ISO 8859-5"}};

// The table is indexed by register, then code, and the three registers are rows 1 to 3. An ASSERT
// ends the test at the first mismatch, and the trace names the variant and code it happened at.
TEST(DecodeTable, EveryEntryOfBothVariantsMatchesTheChart) {
    for (const auto& [variant, name] : VARIANTS) {
        const auto& table = telecode::decodeTable(variant);
        bool cp = variant == Variant::Cp866;
        for (const ChartRow& row : CHART) {
            SCOPED_TRACE(std::string(name) + " code " + std::to_string(row.code));
            ASSERT_EQ(table[1][row.code], resolve(cp ? row.cyrCp866 : row.cyrIso, variant));
            ASSERT_EQ(table[2][row.code], resolve(cp ? row.figCp866 : row.figIso, variant));
            ASSERT_EQ(table[3][row.code], resolve(row.latin, variant));
        }
    }
}

// The character-to-code chart: which characters each register sends, with their codes.
// Cyrillic letters are given as their position in the alphabet А..Я (0..31); the test turns
// them into bytes with the byte-position table below.
struct Letter {
    // Ё has no index of its own; expectedEncodeTable adds it separately, since its bytes lie
    // outside the run of 32 letters.
    int index;  // 0 = А ... 31 = Я
    // Register 1 for most letters, but Ч, Ш, Щ, Ъ, Э and Ю go out in the figure register, 2.
    uint8_t reg, code;
};
// А Б В Г Д Е Ж З И Й К Л М Н О П Р С Т У Ф Х Ц Ч Ш Щ Ъ Ы Ь Э Ю Я
// 0 1 2 3 4 5 6 7 8 9 ...
const Letter CYRILLIC_LETTERS[] = {
    {0, 1, 3},   {1, 1, 25},  {2, 1, 19},  {3, 1, 26},  {4, 1, 9},   {5, 1, 1},   {6, 1, 30},
    {7, 1, 17},  {8, 1, 6},   {9, 1, 11},  {10, 1, 15}, {11, 1, 18}, {12, 1, 28}, {13, 1, 12},
    {14, 1, 24}, {15, 1, 22}, {16, 1, 10}, {17, 1, 5},  {18, 1, 16}, {19, 1, 7},  {20, 1, 13},
    {21, 1, 20}, {22, 1, 14}, {23, 2, 10}, {24, 2, 26}, {25, 2, 20}, {26, 2, 5},  {27, 1, 21},
    {28, 1, 29}, {29, 2, 13}, {30, 2, 11}, {31, 1, 23},
};

struct Ascii {
    char ch;
    // Register 0 means the character can go out in whichever register the line is in; space, CR
    // and LF use it.
    uint8_t reg, code;
};
// Sending is not the exact reverse of the decode chart: the apostrophe goes out as figure code 5,
// which decodes as a double quote, and the digit 4 as figure code 10, which decodes as Ч.
const Ascii ASCII_SENDABLE[] = {
    {' ', 0, 4},   {'\r', 0, 8},  {'\n', 0, 2},  {'\'', 2, 5},  {'(', 2, 15}, {')', 2, 18}, {'+', 2, 17},
    {',', 2, 12},  {'-', 2, 3},   {'.', 2, 28},  {'/', 2, 29},  {':', 2, 14}, {'=', 2, 30}, {'?', 2, 25},
    {'0', 2, 22},  {'1', 2, 23},  {'2', 2, 19},  {'3', 2, 1},   {'4', 2, 10}, {'5', 2, 16}, {'6', 2, 21},
    {'7', 2, 7},   {'8', 2, 6},   {'9', 2, 24},  {'A', 3, 3},   {'B', 3, 25}, {'C', 3, 14}, {'D', 3, 9},
    {'E', 3, 1},   {'F', 3, 13},  {'G', 3, 26},  {'H', 3, 20},  {'I', 3, 6},  {'J', 3, 11}, {'K', 3, 15},
    {'L', 3, 18},  {'M', 3, 28},  {'N', 3, 12},  {'O', 3, 24},  {'P', 3, 22}, {'Q', 3, 23}, {'R', 3, 10},
    {'S', 3, 5},   {'T', 3, 16},  {'U', 3, 7},   {'V', 3, 30},  {'W', 3, 19}, {'X', 3, 29}, {'Y', 3, 21},
    {'Z', 3, 17},
};

// Byte positions of the letters: capitals, small а-п, small р-я.
uint8_t capitalByte(int index, Variant v) { return uint8_t((v == Variant::Cp866 ? 0x80 : 0xB0) + index); }
// The small letters are split in cp866: index 15 gives AFh and index 16 jumps to E0h. In ISO
// 8859-5 they run on from DFh to E0h, so the second half has the same bytes in both variants.
uint8_t smallByte(int index, Variant v) {
    if (index < 16) return uint8_t((v == Variant::Cp866 ? 0xA0 : 0xD0) + index);
    return uint8_t(0xE0 + index - 16);
}

// Every byte starts at 0, meaning it cannot be sent, and only the listed characters get an entry.
// No real entry is 0, because the characters with register 0 have codes 2, 4 and 8.
std::array<uint8_t, 256> expectedEncodeTable(Variant v) {
    std::array<uint8_t, 256> t{};
    for (const Ascii& a : ASCII_SENDABLE) {
        // The code takes the low five bits and the register the bits above: A is 3 * 32 + 3 = 99,
        // while a space is just 4.
        uint8_t entry = uint8_t(a.reg * 32 + a.code);
        t[uint8_t(a.ch)] = entry;
        // Small Latin letters lie 32 above the capitals and share their entry, so a (97) is sent
        // like A (65).
        if (a.ch >= 'A' && a.ch <= 'Z') t[uint8_t(a.ch + 32)] = entry;
    }
    for (const Letter& l : CYRILLIC_LETTERS) {
        uint8_t entry = uint8_t(l.reg * 32 + l.code);
        t[capitalByte(l.index, v)] = entry;
        t[smallByte(l.index, v)] = entry;
    }
    t[0xF0] = 1 * 32 + 1;  // Ё and ё go out as Е, at the same bytes in both variants
    t[0xF1] = 1 * 32 + 1;
    return t;
}

TEST(EncodeTable, EveryEntryOfBothVariantsMatchesTheChart) {
    for (const auto& [variant, name] : VARIANTS) {
        const auto& table = telecode::encodeTable(variant);
        auto expected = expectedEncodeTable(variant);
        // An int counter, since a uint8_t would wrap from 255 to 0 and the loop would never end.
        for (int ch = 0; ch < 256; ++ch) {
            SCOPED_TRACE(std::string(name) + " byte " + std::to_string(ch));
            ASSERT_EQ(table[ch], expected[ch]);
        }
    }
}

// States the unsendable bytes directly instead of through expectedEncodeTable. The double quote
// and the bell are among them although the line can deliver both.
TEST(EncodeTable, NamedCharactersCannotBeSent) {
    const std::string unsendable = "!\"#$%&*;<>@[]\\^_`{}|~\a\t\x1b";
    for (const auto& [variant, name] : VARIANTS) {
        const auto& table = telecode::encodeTable(variant);
        for (char c : unsendable) EXPECT_EQ(table[uint8_t(c)], 0) << name << " byte " << int(uint8_t(c));
    }
    const auto& cp866 = telecode::encodeTable(Variant::Cp866);
    // This range lies between the two halves of the cp866 small letters; in ISO 8859-5 the same
    // bytes are letters.
    for (int b = 0xB0; b <= 0xDF; ++b) EXPECT_EQ(cp866[b], 0) << "cp866 box drawing " << b;
    const auto& iso = telecode::encodeTable(Variant::Iso8859_5);
    for (int b = 0x80; b <= 0xAF; ++b) EXPECT_EQ(iso[b], 0) << "ISO 8859-5 byte " << b;
}

// The register is the caller's, carried from code to code and left at its final value for the
// caller to check. A result of 0, as a shift gives, adds nothing to the output.
std::vector<uint8_t> decodeAll(const std::vector<uint8_t>& codes, Variant v, uint8_t& rxRegister) {
    std::vector<uint8_t> out;
    for (uint8_t code : codes)
        if (uint8_t ch = telecode::decodeCode(code, rxRegister, telecode::decodeTable(v))) out.push_back(ch);
    return out;
}

// One character may yield no code, one, or several, such as a shift and its letter, so the codes
// are collected through the callback. The cast keeps bytes from 80h up from turning negative where
// char is signed.
std::vector<uint8_t> encodeAll(const std::string& bytes, Variant v, uint8_t& txRegister) {
    std::vector<uint8_t> codes;
    for (char c : bytes)
        telecode::encodeKey(uint8_t(c), txRegister, telecode::encodeTable(v), [&](uint8_t code) { codes.push_back(code); });
    return codes;
}

TEST(DecodeCode, ShiftsChangeTheRegisterAndDeliverNothing) {
    struct Case {
        const char* what;
        std::vector<uint8_t> codes;
        std::vector<uint8_t> cp866;  // characters delivered
        uint8_t registerAfter;
    };
    // In the first case 27 selects register 2, 10 gives Ч, 0 returns to register 1 and 3 gives А.
    // In the last, E0h | 27 is FBh, whose low five bits are still 27.
    const Case cases[] = {
        {"Ч then А", {27, 10, 0, 3}, {0x97, 0x80}, 1},
        {"starts in the Cyrillic register", {3, 4, 16}, {0x80, ' ', 0x92}, 1},
        {"a shift twice changes nothing more", {27, 27, 23, 31, 31, 3}, {'1', 'A'}, 3},
        {"space, line end and CR keep the register", {27, 4, 2, 8, 23}, {' ', 0x0D, 0x0D, '1'}, 2},
        {"figure code 5 is a double quote", {27, 5}, {'"'}, 2},
        {"figure code 9 is the bell", {27, 9}, {0x07}, 2},
        {"Enter's codes become two carriage returns", {8, 2}, {0x0D, 0x0D}, 1},
        {"stray upper bits of a line byte are ignored", {0xE0 | 27, 0xE0 | 23}, {'1'}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t rx = 1;
        EXPECT_EQ(decodeAll(c.codes, Variant::Cp866, rx), c.cp866);
        EXPECT_EQ(rx, c.registerAfter);
    }
}

TEST(DecodeCode, IsoVariantDeliversCarriageReturnAndLineFeed) {
    uint8_t rx = 1;
    EXPECT_EQ(decodeAll({8, 2, 3}, Variant::Iso8859_5, rx), (std::vector<uint8_t>{0x0D, 0x0A, 0xB0}));
}

// Code 3 is a letter in each of registers 1 to 3, so the 0 here can only come from the register
// being out of range.
TEST(DecodeCode, InvalidRegisterDeliversNothing) {
    uint8_t rx = 7;
    EXPECT_EQ(telecode::decodeCode(3, rx, telecode::decodeTable(Variant::Cp866)), 0);
    rx = 0;
    EXPECT_EQ(telecode::decodeCode(3, rx, telecode::decodeTable(Variant::Cp866)), 0);
}

TEST(EncodeKey, ShiftSequencesFromStart) {
    struct Case {
        const char* what;
        // A std::string so that a case can hold a zero byte; that case passes its length, or the
        // text would end at the zero.
        std::string bytes;  // cp866
        std::vector<uint8_t> codes;
    };
    // In "A 1" the space goes out as a bare 4 and leaves the register at 3, so the digit still
    // needs its shift 27.
    const Case cases[] = {
        {"Ч then А", "\x97\x80", {27, 10, 0, 3}},
        {"А twice", "\x80\x80", {0, 3, 3}},
        {"Latin A, space, digit 1", "A 1", {31, 3, 4, 27, 23}},
        {"digit 4 and Ч are the same code", "4\x97", {27, 10, 10}},
        {"apostrophe and Ъ are the same code", "'\x9A", {27, 5, 5}},
        {"Ё and ё go out as Е", "\xF0\xF1\x85", {0, 1, 1, 1}},
        {"small letters go out as capitals", "\xA0z", {0, 3, 31, 17}},
        {"Enter is CR then LF, no shift", "\r", {8, 2}},
        {"space needs no register", " ", {4}},
        {"unsendable bytes and the extended-key byte send nothing", std::string("!\a\0\xB0", 4), {}},
        {"the line text of a far-end script", "\x92\x85\x91\x92 123", {0, 16, 1, 5, 16, 4, 27, 23, 19, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 0 stands for no known register, so the first character that needs one is always preceded
        // by its shift.
        uint8_t tx = 0;
        EXPECT_EQ(encodeAll(c.bytes, Variant::Cp866, tx), c.codes);
    }
}

TEST(EncodeKey, IsoVariantUsesItsOwnLetterBytes) {
    uint8_t tx = 0;
    // Т Е С Т in ISO 8859-5, then ё (F1h, shared with cp866), then a cp866 А (80h: not a letter here).
    EXPECT_EQ(encodeAll("\xC2\xB5\xC1\xC2\xF1\x80", Variant::Iso8859_5, tx),
              (std::vector<uint8_t>{0, 16, 1, 5, 16, 1}));
}

TEST(Telecode, EncodedTextDecodesBackInBothVariants) {
    // Every sendable character that is its own decoding comes back unchanged through the line.
    for (const auto& [variant, name] : VARIANTS) {
        SCOPED_TRACE(name);
        const std::string text = variant == Variant::Cp866 ? "\x8F\x90\x88\x82\x85\x92 (1+2=3)? HELLO, W/X.\r"
                                                           : "\xBF\xC0\xB8\xB2\xB5\xC2 (1+2=3)? HELLO, W/X.\r";
        uint8_t tx = 0, rx = 1;
        auto back = decodeAll(encodeAll(text, variant, tx), variant, rx);
        // The final Enter goes out as codes 8 and 2, so one typed byte comes back as two: CR CR in
        // cp866, CR LF in ISO 8859-5.
        std::string expected = text.substr(0, text.size() - 1) + "\r" + (variant == Variant::Cp866 ? "\r" : "\n");
        EXPECT_EQ(std::string(back.begin(), back.end()), expected);
    }
}

}  // namespace
