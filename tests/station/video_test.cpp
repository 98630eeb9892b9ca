// The screen primitives on a bare platform: what each stores, where, and which of them wait
// for the display status before every byte.
#include <gtest/gtest.h>

#include <numeric>

#include "platform/port_map.h"
#include "station/video.h"
#include "tests/station/fake_pc.h"

namespace {

using namespace station;
using station_test::CursorCpu;
using station_test::FlatMemory;
using station_test::StatusPorts;

// A real-mode segment counts in units of 16 bytes, so 0xB800 starts at linear 0xB8000. The checks
// read back through SCREEN_LINEAR, so both have to name the same memory.
constexpr uint16_t SEG = 0xB800;
// Differs from each letter, blank and attribute the tests store, so a byte that still holds it was
// not written.
constexpr uint8_t UNTOUCHED = 0xEE;

class VideoTest : public ::testing::Test {
protected:
    // Both screens share one memory and one port log, and differ only in the last constructor
    // argument. A test that uses both must reset the ports in between, or their status reads mix.
    VideoTest() : ports(memory), bios(cpu), video(memory, ports, bios), reduced(memory, ports, bios, false) {
        std::memset(memory.base() + station_test::SCREEN_LINEAR, UNTOUCHED, station_test::SCREEN_BYTES);
        // Comes after the fill, so the fill itself does not count as a change in
        // changedSinceSnapshot().
        ports.reset();
    }
    // A cell is two bytes, the character at the even offset and its attribute right after. Cell
    // (2, 1) has its character at (2 * 80 + 1) * 2 = 322 and its attribute at 323.
    uint8_t ch(int row, int column) const { return memory.base()[station_test::SCREEN_LINEAR + (row * 80 + column) * 2]; }
    uint8_t attr(int row, int column) const {
        return memory.base()[station_test::SCREEN_LINEAR + (row * 80 + column) * 2 + 1];
    }
    void setCh(int row, int column, uint8_t v) { memory.base()[station_test::SCREEN_LINEAR + (row * 80 + column) * 2] = v; }
    // Closes the last gap with one more status read, then checks that no store came after a
    // busy reading, at most one after each free reading, and `stores` in all.
    void expectEachStoreWaited(std::size_t stores) {
        ports.in(platform::VIDEO_STATUS);
        std::size_t total = 0;
        // Each entry covers the stores made up to one status read. Stores made before the first
        // read land in an entry whose afterFree is false, so they fail here too.
        for (const auto& gap : ports.storesBetweenReads) {
            if (!gap.afterFree) {
                EXPECT_EQ(gap.stores, 0u) << "a store without waiting for the display";
            } else {
                EXPECT_LE(gap.stores, 1u) << "more than one store per wait";
            }
            total += gap.stores;
        }
        EXPECT_EQ(total, stores);
    }
    // Entries appear only when the status port is read, so an empty list means no read since the
    // last reset. It says nothing about how many stores were made.
    void expectNoStatusReads() { EXPECT_TRUE(ports.storesBetweenReads.empty()); }
    // Both end columns are included. Returning a count lets a failure show how many cells matched.
    std::size_t rowCharsEqual(int row, int from, int to, uint8_t v) const {
        std::size_t n = 0;
        for (int c = from; c <= to; ++c) n += ch(row, c) == v;
        return n;
    }

    FlatMemory memory;
    StatusPorts ports;
    CursorCpu cpu;
    platform::Bios bios;
    Video video;
    Video reduced;
};

// The pattern repeats every 26 bytes, so src[77] is 'Z' and src[78] is 'A' again. A row break that
// is off by one therefore shows up.
std::vector<uint8_t> letters(std::size_t n) {
    std::vector<uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = uint8_t('A' + i % 26);
    return v;
}

TEST(CellOffset, RowTimesStridePlusColumnInBytes) {
    EXPECT_EQ(cellOffset(cellPos(2, 1), 80), 322);
    EXPECT_EQ(cellOffset(cellPos(0, 0), 80), 0);
    // The last cell of a 25 by 80 screen: (24 * 80 + 79) * 2 = 3998, two bytes short of 4000.
    EXPECT_EQ(cellOffset(cellPos(24, 79), 80), 3998);
}

TEST_F(VideoTest, CopyTextWithCountZeroWritesNothing) {
    auto src = letters(10);
    video.copyText(src, SEG, cellPos(2, 1), cellPos(22, 78), 80, 0);
    EXPECT_EQ(ports.changedSinceSnapshot(), 0u);
    expectNoStatusReads();
}

TEST_F(VideoTest, CopyTextFillsRowsThenPartOfTheNextAndWaitsBeforeEachByte) {
    // Two full rows of 78 columns and five more cells, 161 bytes. The last one, src[160], belongs
    // at row 4, column 5.
    auto src = letters(2 * 78 + 5);
    video.copyText(src, SEG, cellPos(2, 1), cellPos(22, 78), 80, uint16_t(src.size()));
    EXPECT_EQ(ch(2, 1), 'A');
    EXPECT_EQ(ch(2, 78), src[77]);
    EXPECT_EQ(ch(3, 1), src[78]);
    EXPECT_EQ(ch(4, 5), src[160]);
    EXPECT_EQ(ch(4, 6), UNTOUCHED);
    EXPECT_EQ(ch(2, 0), UNTOUCHED);
    EXPECT_EQ(ch(2, 79), UNTOUCHED);
    EXPECT_EQ(attr(2, 1), UNTOUCHED);
    expectEachStoreWaited(src.size());
}

TEST_F(VideoTest, CopyTextStopsAtTheRectanglesLastCell) {
    auto src = letters(20);
    video.copyText(src, SEG, cellPos(5, 10), cellPos(6, 13), 80, 20);  // 4 x 2 cells
    EXPECT_EQ(ch(6, 13), src[7]);
    EXPECT_EQ(ch(6, 14), UNTOUCHED);
    EXPECT_EQ(ch(7, 10), UNTOUCHED);
    expectEachStoreWaited(8);
}

TEST_F(VideoTest, CopyTextNeverReadsPastItsSource) {
    auto src = letters(3);
    // The count of 500 exceeds the three source bytes, so the length of the source has to end the
    // copy.
    video.copyText(src, SEG, cellPos(2, 1), cellPos(22, 78), 80, 500);
    EXPECT_EQ(ch(2, 3), 'C');
    EXPECT_EQ(ch(2, 4), UNTOUCHED);
}

TEST_F(VideoTest, CopyBlockPlacesByOffsetWithoutWaiting) {
    auto src = letters(7);
    // Five columns by two rows, limited to seven characters: A to E fill the first row, and F and
    // G start the second.
    video.copyBlock(src, SEG, cellOffset(cellPos(2, 1), 80), 5, 2, 80, 7);
    EXPECT_EQ(ch(2, 5), 'E');
    EXPECT_EQ(ch(2, 6), UNTOUCHED);
    EXPECT_EQ(ch(3, 1), 'F');
    EXPECT_EQ(ch(3, 2), 'G');
    EXPECT_EQ(ch(3, 3), UNTOUCHED);
    EXPECT_EQ(attr(3, 1), UNTOUCHED);
    expectNoStatusReads();
}

TEST_F(VideoTest, WriteTextAndSetAttributesTouchOnlyTheirHalfOfEachCell) {
    std::vector<uint8_t> title{'x', 'y', 'z'};
    video.writeText(title, SEG, cellOffset(cellPos(1, 31), 80), 3);
    EXPECT_EQ(ch(1, 31), 'x');
    EXPECT_EQ(ch(1, 33), 'z');
    EXPECT_EQ(ch(1, 34), UNTOUCHED);
    EXPECT_EQ(attr(1, 31), UNTOUCHED);
    expectEachStoreWaited(3);

    // Starts a new log, so the three text stores above are not added to the 20 expected below.
    ports.reset();
    // The offset is that of the cell's character byte, and the attributes go one byte further on.
    // Twenty cells from column 31 end at column 50.
    video.setAttributes(SEG, cellOffset(cellPos(1, 31), 80), 20, 0x70);
    EXPECT_EQ(attr(1, 31), 0x70);
    EXPECT_EQ(attr(1, 50), 0x70);
    EXPECT_EQ(attr(1, 51), UNTOUCHED);
    EXPECT_EQ(ch(1, 40), UNTOUCHED);
    expectEachStoreWaited(20);
}

TEST_F(VideoTest, ReducedEditionsWriteTextAndSetAttributesDoNotWait) {
    std::vector<uint8_t> title{'x', 'y'};
    reduced.writeText(title, SEG, 0, 2);
    reduced.setAttributes(SEG, 0, 2, 0x1F);
    EXPECT_EQ(ch(0, 1), 'y');
    EXPECT_EQ(attr(0, 1), 0x1F);
    expectNoStatusReads();
}

TEST_F(VideoTest, ClearAndFillSetCharacterAndAttributeWithoutWaiting) {
    video.clearScreen(SEG, 0x00);
    EXPECT_EQ(ch(0, 0), ' ');
    EXPECT_EQ(attr(24, 79), 0x00);
    EXPECT_EQ(memory.base()[station_test::SCREEN_LINEAR + 4000], 0);  // nothing past the screen

    // Offset 160 is the start of row 1. Eighty columns by 23 rows cover rows 1 to 23, which leaves
    // rows 0 and 24 as the clear left them.
    video.fillRect(SEG, 160, 80, 23, 80, 0x1F);
    EXPECT_EQ(attr(0, 79), 0x00);
    EXPECT_EQ(attr(1, 0), 0x1F);
    EXPECT_EQ(attr(23, 79), 0x1F);
    EXPECT_EQ(attr(24, 0), 0x00);

    video.fillRect(SEG, cellOffset(cellPos(3, 2), 80), 2, 2, 80, 0x30);
    EXPECT_EQ(attr(3, 2), 0x30);
    EXPECT_EQ(attr(4, 3), 0x30);
    EXPECT_EQ(attr(3, 4), 0x1F);
    EXPECT_EQ(attr(5, 2), 0x1F);
    expectNoStatusReads();
}

TEST_F(VideoTest, DrawFrameSurroundsTheRectangleAndLeavesAttributes) {
    // The frame lies one cell outside the given corners, in rows 1 and 23 and columns 0 and 79.
    // The rectangle needs that margin on every side.
    video.drawFrame(SEG, cellPos(2, 1), cellPos(22, 78), 80);
    EXPECT_EQ(ch(1, 0), FRAME_TOP_LEFT);
    EXPECT_EQ(ch(1, 79), FRAME_TOP_RIGHT);
    EXPECT_EQ(ch(23, 0), FRAME_BOTTOM_LEFT);
    EXPECT_EQ(ch(23, 79), FRAME_BOTTOM_RIGHT);
    EXPECT_EQ(rowCharsEqual(1, 1, 78, FRAME_HORIZONTAL), 78u);
    EXPECT_EQ(rowCharsEqual(23, 1, 78, FRAME_HORIZONTAL), 78u);
    EXPECT_EQ(ch(2, 0), FRAME_VERTICAL);
    EXPECT_EQ(ch(22, 79), FRAME_VERTICAL);
    EXPECT_EQ(ch(2, 1), UNTOUCHED);
    EXPECT_EQ(ch(0, 0), UNTOUCHED);
    EXPECT_EQ(ch(24, 0), UNTOUCHED);
    EXPECT_EQ(attr(1, 0), UNTOUCHED);
    expectNoStatusReads();
}

struct PutCase {
    const char* what;
    uint8_t ch;
    CellPos cursor;
    CellPos cursorAfter;
    bool stored;  // the character is at the old cursor afterwards
};

// The rectangle (2, 1)-(4, 6): three rows of six cells.
TEST_F(VideoTest, PutCharMovesTheCursorWithoutScrolling) {
    // The rows cover the cursor's exits: staying, stepping right, and going to column 1 of the
    // next row. None leaves the last row, so none may scroll.
    const PutCase cases[] = {
        {"a bell changes nothing", 0x07, cellPos(3, 3), cellPos(3, 3), false},
        {"a bell at the bottom right changes nothing", 0x07, cellPos(4, 6), cellPos(4, 6), false},
        {"a letter moves right", 'Q', cellPos(3, 3), cellPos(3, 4), true},
        {"a letter in the last column wraps", 'Q', cellPos(2, 6), cellPos(3, 1), true},
        {"a carriage return goes to the next row", 0x0D, cellPos(2, 4), cellPos(3, 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the screen is refilled and the snapshot retaken, or an
        // earlier 'Q' would still be there.
        std::memset(memory.base() + station_test::SCREEN_LINEAR, UNTOUCHED, station_test::SCREEN_BYTES);
        ports.reset();
        CellPos cursor = c.cursor;
        video.putChar(c.ch, SEG, cellPos(2, 1), cellPos(4, 6), 80, cursor);
        EXPECT_EQ(cursor, c.cursorAfter);
        // A stored letter changes exactly one byte, which also shows that the attribute is left
        // alone.
        EXPECT_EQ(ports.changedSinceSnapshot(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(ch(rowOf(c.cursor), columnOf(c.cursor)), c.ch);
        }
        expectNoStatusReads();  // the character itself is stored without waiting
    }
}

TEST_F(VideoTest, PutCharInTheBottomRightCellScrollsTheRectangleUp) {
    for (int r = 2; r <= 4; ++r)
        for (int c = 1; c <= 6; ++c) setCh(r, c, uint8_t('a' + (r - 2) * 6 + (c - 1)));
    // The rows now hold a to f, g to l and m to r. The snapshot is taken after this setup.
    ports.reset();
    CellPos cursor = cellPos(4, 6);
    // 'Z' first replaces the 'r' at (4, 6), then the scroll carries it to (3, 6). Scrolling before
    // storing would leave it on the bottom row instead.
    video.putChar('Z', SEG, cellPos(2, 1), cellPos(4, 6), 80, cursor);
    EXPECT_EQ(cursor, cellPos(4, 1));
    EXPECT_EQ(ch(2, 1), 'g');   // row 3 moved up
    EXPECT_EQ(ch(3, 1), 'm');   // row 4 moved up
    EXPECT_EQ(ch(3, 6), 'Z');   // the letter moved up with its row
    EXPECT_EQ(rowCharsEqual(4, 1, 6, ' '), 6u);
    EXPECT_EQ(ch(4, 0), UNTOUCHED);
    EXPECT_EQ(ch(4, 7), UNTOUCHED);
    EXPECT_EQ(ch(1, 1), UNTOUCHED);
    EXPECT_EQ(attr(2, 1), UNTOUCHED);
    // The scroll's 12 moves and 6 blanks each wait; the letter itself did not.
    std::size_t waitedStores = 0;
    ports.in(platform::VIDEO_STATUS);
    // expectEachStoreWaited() does not fit here, because the letter is stored without a wait and
    // would fail its check.
    for (const auto& gap : ports.storesBetweenReads) {
        if (gap.afterFree) waitedStores += gap.stores;
        EXPECT_LE(gap.stores, 1u);
    }
    EXPECT_EQ(ports.storesBetweenReads.front().stores, 1u);  // the letter, before any status read
    EXPECT_EQ(waitedStores, 18u);
}

TEST_F(VideoTest, CarriageReturnOnTheBottomRowScrollsToo) {
    setCh(4, 1, 'x');
    CellPos cursor = cellPos(4, 3);
    // The return stores no character, but leaving the bottom row still scrolls. The cursor stays
    // on row 4 and goes back to column 1.
    video.putChar(0x0D, SEG, cellPos(2, 1), cellPos(4, 6), 80, cursor);
    EXPECT_EQ(cursor, cellPos(4, 1));
    EXPECT_EQ(ch(3, 1), 'x');
    EXPECT_EQ(ch(4, 1), ' ');
}

TEST_F(VideoTest, CursorServicesGoThroughTheBios) {
    video.setCursorShape(0x2000);
    EXPECT_EQ(cpu.shape, 0x2000);
    video.setCursorPos(cellPos(22, 6), 0);
    EXPECT_EQ(cpu.row, 22);
    EXPECT_EQ(cpu.column, 6);
    EXPECT_EQ(cpu.page, 0);
}

}  // namespace
