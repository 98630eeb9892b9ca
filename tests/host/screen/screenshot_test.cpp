// The screen picture: glyphs, colours, the encoding switch, and the PNG file against a
// reference kept beside this test. Set ZELTAR_UPDATE_REFERENCE=1 to write the reference anew
// after a deliberate change to a glyph, then look at it before committing it.
#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "condrv/alt_font.h"
#include "machine/font_low.h"
#include "host/screen/screen_picture.h"
#include "host/screen/screenshot.h"
#include "tests/host/screen/reference_picture.h"

namespace {

namespace fs = std::filesystem;

void put(machine::ScreenSnapshot& s, int row, int column, const std::string& bytes, uint8_t attr) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::size_t at = std::size_t((row * machine::SCREEN_COLUMNS + column + int(i)) * 2);
        s.cells[at] = uint8_t(bytes[i]);
        s.cells[at + 1] = attr;
    }
}

// A small fixed screen: a double frame in the main encoding's box bytes, text in both halves
// of the encoding, all 16 colours, the cursor under the last line.
machine::ScreenSnapshot testScreen() {
    machine::ScreenSnapshot s;
    for (int i = 0; i < machine::SCREEN_COLUMNS * machine::SCREEN_ROWS; ++i) s.cells[std::size_t(i * 2 + 1)] = 0x07;
    // Main-encoding box bytes for ╔ ═ ╗ ║ ╚ ╝ (the printer's bytes for cp866 C9h CDh BBh BAh C8h BCh).
    put(s, 1, 2, "\x90" + std::string(30, '\x94') + "\x91", 0x1E);
    for (int r = 2; r < 6; ++r) {
        put(s, r, 2, "\x95", 0x1E);
        put(s, r, 3, std::string(30, ' '), 0x1E);
        put(s, r, 33, "\x95", 0x1E);
    }
    put(s, 6, 2, "\x93" + std::string(30, '\x94') + "\x92", 0x1E);
    put(s, 2, 4, "ZELTAR 0123456789 !?", 0x1F);
    put(s, 3, 4, "\xB0\xB1\xB2 \xD0\xD1\xD2 \xE0\xEF \xF0\xF1", 0x1A);  // АБВ абв ря Ёё
    put(s, 4, 4, std::string("\x01\x02\x03\x18\x19\x1a\x1b\x7f"), 0x1C);
    for (int c = 0; c < 16; ++c) put(s, 8, 2 + c * 2, "\xAB\xAB", uint8_t(c));  // full blocks
    for (int c = 0; c < 8; ++c) put(s, 9, 2 + c * 4, "bg  ", uint8_t(c << 4 | 0x0F));
    s.cursorRow = 10;
    s.cursorColumn = 2;
    s.cursorShape = 0x0607;
    return s;
}

struct Pixel {
    uint8_t r, g, b;
    friend bool operator==(Pixel a, Pixel b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
};
Pixel at(const host::screen::Picture& p, int x, int y) {
    std::size_t i = (std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3;
    return {p.rgb[i], p.rgb[i + 1], p.rgb[i + 2]};
}

// The cell's pixels as 8 row bytes (lit = not the background colour), from the first of each
// doubled row, after checking that the doubled row matches.
std::array<uint8_t, 8> cellBits(const host::screen::Picture& p, int row, int column, Pixel background) {
    std::array<uint8_t, 8> bits{};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            Pixel top = at(p, column * 8 + x, row * 16 + y * 2), bottom = at(p, column * 8 + x, row * 16 + y * 2 + 1);
            EXPECT_TRUE(top == bottom);
            if (!(top == background)) bits[std::size_t(y)] = uint8_t(bits[std::size_t(y)] | 0x80 >> x);
        }
    return bits;
}

std::array<uint8_t, 8> glyph(const std::array<uint8_t, 1024>& font, int index) {
    std::array<uint8_t, 8> g{};
    for (int y = 0; y < 8; ++y) g[std::size_t(y)] = font[std::size_t(index * 8 + y)];
    return g;
}

const Pixel BLACK{0, 0, 0}, BLUE{0, 0, 0xAA}, YELLOW{0xFF, 0xFF, 0x55};

TEST(ScreenPicture, CellsShowTheirGlyphInTheirColours) {
    machine::ScreenSnapshot s;
    put(s, 0, 0, "A", 0x1E);
    put(s, 3, 79, "\x01", 0x07);
    s.cursorShape = uint16_t(0x2000);
    host::screen::Picture p = host::screen::drawScreen(s, condrv::altFont());
    ASSERT_EQ(p.width, 640);
    ASSERT_EQ(p.height, 400);
    EXPECT_EQ(cellBits(p, 0, 0, BLUE), glyph(machine::lowFont(), 'A'));
    EXPECT_TRUE(at(p, 1, 0) == BLUE);
    EXPECT_TRUE(at(p, 2, 0) == YELLOW);  // the A's top row is ..##....
    EXPECT_EQ(cellBits(p, 3, 79, BLACK), glyph(machine::lowFont(), 1));
}

TEST(ScreenPicture, UpperHalfFollowsTheEncodingSwitch) {
    machine::ScreenSnapshot s;
    put(s, 0, 0, "\xB0\x80\xC9\x90", 0x07);
    s.cursorShape = uint16_t(0x2000);
    const auto& font = condrv::altFont();
    // Main encoding: B0h is А (cp866 80h), C9h Щ (cp866 99h), 90h ╔ (cp866 C9h).
    host::screen::Picture mainPic = host::screen::drawScreen(s, font);
    EXPECT_EQ(cellBits(mainPic, 0, 0, BLACK), glyph(font, 0x00));
    EXPECT_EQ(cellBits(mainPic, 0, 2, BLACK), glyph(font, 0x19));
    EXPECT_EQ(cellBits(mainPic, 0, 3, BLACK), glyph(font, 0x49));
    // Alternative encoding: every byte is its own cp866 glyph.
    s.altEncoding = true;
    host::screen::Picture altPic = host::screen::drawScreen(s, font);
    EXPECT_EQ(cellBits(altPic, 0, 0, BLACK), glyph(font, 0x30));
    EXPECT_EQ(cellBits(altPic, 0, 1, BLACK), glyph(font, 0x00));
    EXPECT_EQ(cellBits(altPic, 0, 2, BLACK), glyph(font, 0x49));
}

TEST(ScreenPicture, DarkDisplayIsBlackAndTheCursorIsDrawn) {
    machine::ScreenSnapshot s;
    put(s, 0, 0, "ABC", 0x4F);
    put(s, 0, 5, " ", 0x07);
    s.cursorRow = 0;
    s.cursorColumn = 5;
    s.cursorShape = 0x0607;
    host::screen::Picture p = host::screen::drawScreen(s, condrv::altFont());
    std::array<uint8_t, 8> cursor{0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    EXPECT_EQ(cellBits(p, 0, 5, BLACK), cursor);
    s.displayOn = false;
    host::screen::Picture dark = host::screen::drawScreen(s, condrv::altFont());
    for (std::size_t i = 0; i < dark.rgb.size(); ++i) ASSERT_EQ(dark.rgb[i], 0) << i;
}

TEST(Screenshot, PngOfTheTestScreenMatchesTheReference) {
    fs::path reference = fs::path(REFERENCE_DIR) / "test_screen.png";
    fs::path written = fs::temp_directory_path() / ("zeltar_screenshot_" + std::to_string(::getpid()) + ".png");
    std::string error;
    ASSERT_TRUE(host::screen::writeScreenshotPng(testScreen(), condrv::altFont(), written, error)) << error;
    host::screen::Picture got;
    screenshot_test::expectMatchesReference(written, reference, got);
    fs::remove(written);
    EXPECT_TRUE(got.rgb == host::screen::drawScreen(testScreen(), condrv::altFont()).rgb);
}

TEST(Screenshot, UnwritablePathIsReportedWithTheSystemsReason) {
    std::string error;
    EXPECT_FALSE(host::screen::writeScreenshotPng(testScreen(), condrv::altFont(), "/nonexistent-dir/x.png", error));
    EXPECT_EQ(error, "cannot write the screenshot /nonexistent-dir/x.png: " + std::generic_category().message(ENOENT));
}

}  // namespace
