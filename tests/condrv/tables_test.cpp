// The driver's fixed data: the printer table, the font and the message bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "condrv/alt_font.h"
#include "condrv/messages.h"
#include "condrv/printer_table.h"

namespace {

// Written out in full from the printer's point of view, independently of how the table is built.
const uint8_t EXPECTED_PRINTER_TABLE[128] = {
    0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF,  // 80h А-П
    0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF,  // 90h Р-Я
    0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF,  // A0h а-п
    0x9B, 0x9C, 0x9D, 0xA5, 0xA7, 0x83, 0x84, 0x85, 0x86, 0x97, 0x95, 0x91, 0x92, 0x8B, 0x8C, 0xA1,  // B0h
    0xA3, 0xA8, 0xA6, 0xA9, 0xA4, 0xAA, 0x8D, 0x8E, 0x93, 0x90, 0x98, 0x96, 0x99, 0x94, 0x9A, 0x80,  // C0h
    0x81, 0x82, 0x87, 0x88, 0x89, 0x8A, 0x8F, 0x9E, 0x9F, 0xA2, 0xA0, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF,  // D0h
    0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF,  // E0h
    0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,  // F0h
};

// The table covers only the upper half of the character set, so entry i stands for character 0x80
// + i. Failures print the character itself in hex, not the index.
TEST(PrinterTable, EveryByteAsThePrinterNeedsIt) {
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(condrv::PRINTER_TABLE[std::size_t(i)], EXPECTED_PRINTER_TABLE[i]) << "character " << std::hex << 0x80 + i;
}

// Characters 0xB0 to 0xDF are 48 in number, and so are the codes 0x80 to 0xAF. If 48 different
// codes come out, the lowest 0x80 and the highest 0xAF, then each code of that block is used
// exactly once.
TEST(PrinterTable, BoxDrawingIsAPermutationOfTheMainEncodingsBoxBlock) {
    std::set<int> sent;
    for (int c = 0xB0; c <= 0xDF; ++c) sent.insert(condrv::PRINTER_TABLE[std::size_t(c - 0x80)]);
    // A set drops duplicates, so two characters sent as the same code would leave fewer than 48
    // entries. This has to stop the test, because begin() of an empty set must not be read.
    ASSERT_EQ(sent.size(), 48u);
    EXPECT_EQ(*sent.begin(), 0x80);
    EXPECT_EQ(*sent.rbegin(), 0xAF);
}

// --- Font ---

uint8_t row(uint8_t ch, int y) { return condrv::altFont()[std::size_t(ch - 0x80) * 8 + std::size_t(y)]; }
// Turns one pixel column of a glyph into a byte so that side edges can be compared like rows. A
// glyph lit only in row 3 of this column gives 0x80 >> 3 = 0x10. Column 0 is the left edge, column
// 7 the right.
uint8_t column(uint8_t ch, int x) {  // bit 7 the top row
    uint8_t bits = 0;
    for (int y = 0; y < 8; ++y)
        if (row(ch, y) & 0x80 >> x) bits = uint8_t(bits | 0x80 >> y);
    return bits;
}

// Arms of each box-drawing character: up, down, left, right; 0 none, 1 single, 2 double.
struct BoxChar {
    // The code in the font's own encoding, where the lines run from 0xB3 to 0xDA without a gap.
    uint8_t ch;
    // One digit for each arm, in the order given above: "0211" has nothing going up, a double line
    // down, and single lines to the left and right.
    const char* arms;
};
const BoxChar BOX_CHARS[] = {
    {0xB3, "1100"}, {0xB4, "1110"}, {0xB5, "1120"}, {0xB6, "2210"}, {0xB7, "0210"}, {0xB8, "0120"},
    {0xB9, "2220"}, {0xBA, "2200"}, {0xBB, "0220"}, {0xBC, "2020"}, {0xBD, "2010"}, {0xBE, "1020"},
    {0xBF, "0110"}, {0xC0, "1001"}, {0xC1, "1011"}, {0xC2, "0111"}, {0xC3, "1101"}, {0xC4, "0011"},
    {0xC5, "1111"}, {0xC6, "1102"}, {0xC7, "2201"}, {0xC8, "2002"}, {0xC9, "0202"}, {0xCA, "2022"},
    {0xCB, "0222"}, {0xCC, "2202"}, {0xCD, "0022"}, {0xCE, "2222"}, {0xCF, "1022"}, {0xD0, "2011"},
    {0xD1, "0122"}, {0xD2, "0211"}, {0xD3, "2001"}, {0xD4, "1002"}, {0xD5, "0102"}, {0xD6, "0201"},
    {0xD7, "2211"}, {0xD8, "1122"}, {0xD9, "1010"}, {0xDA, "0101"},
};

// Lines must meet their neighbours': each edge of a cell shows exactly the crossing of the
// plain line of its arm (│ ║ for up and down, ─ ═ for left and right), or nothing.
TEST(AltFont, BoxDrawingLinesJoinAcrossCells) {
    // The font's own plain lines serve as the reference, indexed by the arm digit; entry 0 is an
    // edge with no pixel lit. The lines may therefore change place or thickness in the font, as
    // long as the other characters change with them.
    const uint8_t vertical[3] = {0, row(0xB3, 0), row(0xBA, 0)};
    const uint8_t horizontal[3] = {0, column(0xC4, 0), column(0xCD, 0)};
    // With blank plain lines the edge checks below would compare nothing with nothing and prove
    // little.
    ASSERT_NE(vertical[1], 0);
    ASSERT_NE(vertical[2], 0);
    ASSERT_NE(horizontal[1], 0);
    ASSERT_NE(horizontal[2], 0);
    for (const BoxChar& b : BOX_CHARS) {
        SCOPED_TRACE(testing::Message() << std::hex << int(b.ch));
        // Subtracting '0' turns the digit into an index: for 0xD2, "0211", the top row must be
        // empty and the bottom row equal to the top row of 0xBA.
        EXPECT_EQ(row(b.ch, 0), vertical[b.arms[0] - '0']) << "top edge";
        EXPECT_EQ(row(b.ch, 7), vertical[b.arms[1] - '0']) << "bottom edge";
        EXPECT_EQ(column(b.ch, 0), horizontal[b.arms[2] - '0']) << "left edge";
        EXPECT_EQ(column(b.ch, 7), horizontal[b.arms[3] - '0']) << "right edge";
    }
}

// The loop stops before 0xFF, which is the blank and is checked on its own. One lit pixel is
// enough for the others.
TEST(AltFont, EveryCharacterButTheBlankIsDrawnAndTheBlankIsEmpty) {
    for (int ch = 0x80; ch < 0xFF; ++ch) {
        bool lit = false;
        for (int y = 0; y < 8; ++y) lit = lit || row(uint8_t(ch), y) != 0;
        EXPECT_TRUE(lit) << std::hex << ch;
    }
    for (int y = 0; y < 8; ++y) EXPECT_EQ(row(0xFF, y), 0);
    for (int y = 0; y < 8; ++y) EXPECT_EQ(row(0xDB, y), 0xFF) << "full block";
}

TEST(AltFont, LettersHaveGlyphsOfTheirOwn) {
    std::set<std::string> seen;
    auto add = [&](int from, int to) {
        for (int ch = from; ch <= to; ++ch) {
            // The length of 8 is given because a glyph may hold zero bytes, which would otherwise
            // end the string early.
            std::string g(reinterpret_cast<const char*>(&condrv::altFont()[std::size_t(ch - 0x80) * 8]), 8);
            EXPECT_TRUE(seen.insert(g).second) << "glyph of " << std::hex << ch << " repeats another";
        }
    };
    // All three calls fill the same set, so a glyph must differ from those of the other ranges
    // too. The gap from 0xB0 to 0xDF holds the shading, lines and blocks.
    add(0x80, 0x9F);
    add(0xA0, 0xAF);
    add(0xE0, 0xF1);
}

// --- Messages ---

TEST(Messages, BannerAndAlreadyLoadedTexts) {
    std::string banner = condrv::bannerText();
    EXPECT_EQ(banner.substr(0, banner.find('\n')), "VELMO is loaded ! Ver 5.1 Press  [ \xF9 + \xF9 ] ");
    EXPECT_NE(banner.find("\n\rDriver for Keyboard  & Screen  & Printer.\n\r"), std::string::npos);
    EXPECT_EQ(condrv::alreadyLoadedText(), "\x07VELMO is already loaded !!!\n\r$");
}

TEST(Messages, WarningInTheMainEncoding) {
    std::string w = condrv::noEncodingSwitchText();
    // Capitals start at 0xB0 and small letters at 0xD0 in this encoding, so В is 0xB2 and н is
    // 0xDD.
    std::string line1 = "\x07" + std::string(22, ' ') + "\xB2\xDD\xD8\xDC\xD0\xDD\xD8\xD5 ! \n\r";  // Внимание
    EXPECT_EQ(w.substr(0, line1.size()), line1);
    // Ваш "ЗЕЛТАР" не ...
    std::string line2 = "\xB2\xD0\xE8 \"\xB7\xB5\xBB\xC2\xB0\xC0\" \xDD\xD5 ";
    EXPECT_EQ(w.substr(line1.size(), line2.size()), line2);
    EXPECT_NE(w.find("\xDA\xDE\xD4\xD8\xE0\xDE\xD2\xDA\xD5 !!!\n\r"), std::string::npos);  // кодировке !!!
}

TEST(Messages, LinesEndLineFeedFirstAndTheTextEndsAtTheOnlyDollar) {
    for (const std::string& text : {condrv::bannerText(), condrv::alreadyLoadedText(), condrv::noEncodingSwitchText()}) {
        // A shorter text would make size() - 3 wrap round to a huge offset, and substr would
        // throw.
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ(text.substr(text.size() - 3), "\n\r$");
        EXPECT_EQ(std::count(text.begin(), text.end(), '$'), 1);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                // Reading one past a final line feed is still valid: a std::string gives a null
                // character there, and the check fails cleanly.
                EXPECT_EQ(text[i + 1], '\r');
            } else if (text[i] == '\r') {
                EXPECT_EQ(text[i - 1], '\n');
            }
        }
    }
    const std::string banner = condrv::bannerText(), warning = condrv::noEncodingSwitchText();
    EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 3);
    EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 4);
}

}  // namespace
