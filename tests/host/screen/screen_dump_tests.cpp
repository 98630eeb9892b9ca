// The screen dump: 25 lines of 80 characters, each cell in the adapter's current encoding.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unistd.h>

#include "encoding/encoding.h"
#include "host/screen/screen_dump.h"

namespace {

// Fills the cells with spaces in attribute 07h, grey on black. The other fields keep the defaults
// of ScreenSnapshot, so a test that needs the alternative encoding or a dark display sets that
// itself.
machine::ScreenSnapshot blankScreen() {
    machine::ScreenSnapshot screen;
    for (int i = 0; i < machine::SCREEN_COLUMNS * machine::SCREEN_ROWS; ++i) {
        // A cell is two bytes, the character at the even offset and its attribute at the odd one.
        screen.cells[i * 2] = ' ';
        screen.cells[i * 2 + 1] = 0x07;
    }
    return screen;
}

// Stores bytes as the adapter's own codes, not UTF-8, and leaves the attributes alone. Nothing
// clips at the right edge: a long text runs on into the next row, and past row 24, column 79
// (offset 3998) there is no further cell.
void put(machine::ScreenSnapshot& screen, int row, int column, std::string_view bytes) {
    for (char c : bytes) screen.cells[(row * machine::SCREEN_COLUMNS + column++) * 2] = uint8_t(c);
}

// Decodes each line so that its size counts characters; a Cyrillic letter takes two bytes in UTF-8
// and would upset a count of 80.
std::vector<std::u32string> lines(const std::string& dump) {
    std::vector<std::u32string> out;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) out.push_back(encoding::decodeUtf8(line));
    return out;
}

TEST(ScreenDump, IsTwentyFiveLinesOfEightyWithTrailingBlanks) {
    auto screen = blankScreen();
    put(screen, 0, 0, "HELLO");
    put(screen, 24, 79, "Z");
    std::string dump = host::screen::screenDump(screen);
    // Checked on the raw dump because getline yields the same 25 lines with or without the last
    // newline.
    ASSERT_EQ(dump.back(), '\n');
    auto rows = lines(dump);
    ASSERT_EQ(rows.size(), 25u);
    for (const auto& row : rows) EXPECT_EQ(row.size(), 80u);
    EXPECT_EQ(rows[0], U"HELLO" + std::u32string(75, U' '));
    EXPECT_EQ(rows[24], std::u32string(79, U' ') + U"Z");
}

// The same letter comes from different bytes, А from B0h in the main encoding and from 80h in the
// alternative one, while 01h shows the same sign in both. Byte 0 must appear as a space, or the
// row would lose its width.
TEST(ScreenDump, ShowsEachCellInTheCurrentEncoding) {
    struct Case {
        bool alt;
        uint8_t byte;
        char32_t shown;
    } cases[] = {
        {false, 0xB0, U'А'}, {false, 0xEF, U'я'}, {false, 0xF0, U'Ё'}, {true, 0x80, U'А'},
        {true, 0xAF, U'п'},  {true, 0xE0, U'р'},  {false, 0x01, U'☺'}, {true, 0x01, U'☺'},
        {false, 0x1B, U'←'}, {false, 0x00, U' '}, {false, 'q', U'q'},
    };
    for (const auto& c : cases) {
        auto screen = blankScreen();
        screen.altEncoding = c.alt;
        // Row 3, column 7 is cell 247, so its character is at offset 494.
        screen.cells[(3 * 80 + 7) * 2] = c.byte;
        auto rows = lines(host::screen::screenDump(screen));
        ASSERT_EQ(rows.size(), 25u);
        ASSERT_EQ(rows[3].size(), 80u) << int(c.byte);
        EXPECT_EQ(rows[3][7], c.shown) << "byte " << int(c.byte) << (c.alt ? " cp866" : " main");
    }
}

TEST(ScreenDump, ADarkDisplayDumpsBlanks) {
    auto screen = blankScreen();
    // Text is left in the cells so that the blanks can come only from the display being off.
    put(screen, 10, 10, "SECRET");
    screen.displayOn = false;
    std::string expected;
    for (int row = 0; row < 25; ++row) expected += std::string(80, ' ') + "\n";
    EXPECT_EQ(host::screen::screenDump(screen), expected);
}

TEST(ScreenDump, WritesTheFileOrSaysWhyNot) {
    auto dir = std::filesystem::temp_directory_path() / ("zeltar_dump_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto screen = blankScreen();
    put(screen, 1, 2, "OK");
    std::string error;
    ASSERT_TRUE(host::screen::writeScreenDump(screen, dir / "screen.txt", error)) << error;
    // Read as binary, so that the comparison is byte for byte.
    std::ifstream in(dir / "screen.txt", std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), host::screen::screenDump(screen));
    // Each failure names the file and the system's reason; /dev/full fails at the write itself.
    const struct {
        std::filesystem::path path;
        int reason;
    } failures[] = {{dir / "no" / "such" / "folder.txt", ENOENT}, {dir, EISDIR}, {"/dev/full", ENOSPC}};
    for (const auto& f : failures) {
        if (!std::filesystem::exists(f.path.parent_path())) continue;
        EXPECT_FALSE(host::screen::writeScreenDump(screen, f.path, error)) << f.path;
        // The reason is worded by the system library for the error number, so the test does not
        // depend on the platform's phrasing.
        EXPECT_EQ(error, "cannot write the screen dump " + f.path.string() + ": " + std::generic_category().message(f.reason));
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
