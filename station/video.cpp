/*
 * Writes characters and attributes cell by cell into text screen memory, and passes cursor moves
 * and shapes to the BIOS. Block copies share one routine that maps a run of bytes onto a
 * rectangle; the two entries to it differ in how they state the rectangle and in whether they wait
 * for the display. Teletype output instead works from a cursor the caller owns, wrapping and
 * scrolling inside its pane. No primitive checks its target against the screen, so callers must
 * pass positions that fit.
 */
#include "station/video.h"

#include <algorithm>

#include "platform/port_map.h"

namespace station {

namespace {
// A display adapter whose status never shows a free moment would otherwise stall the station
// for good; after this many reads the store goes ahead (it then only risks snow on screen).
constexpr int DISPLAY_WAIT_LIMIT = 0x10000;
}  // namespace

// Until bit 0 of the display status reads 0.
void Video::waitForDisplay() {
    // Reaching the limit is not reported: the caller's store follows either way, and each call
    // counts from zero again.
    for (int i = 0; i < DISPLAY_WAIT_LIMIT && (ports_.in(platform::VIDEO_STATUS) & platform::VIDEO_STATUS_RETRACE) != 0;
         ++i) {
    }
}

void Video::setCursorShape(uint16_t shape) { bios_.setCursorShape(shape); }

void Video::setCursorPos(CellPos pos, uint8_t page) { bios_.setCursorPos(rowOf(pos), columnOf(pos), page); }

void Video::clearScreen(uint16_t segment, uint8_t attr) {
    for (uint16_t cell = 0; cell < platform::SCREEN_CELLS; ++cell) {
        store(segment, uint16_t(cell * 2), 0x20);
        store(segment, uint16_t(cell * 2 + 1), attr);
    }
}

void Video::writeText(std::span<const uint8_t> source, uint16_t segment, uint16_t offset, uint16_t count) {
    // A source shorter than count ends the text early instead of being read past its end.
    count = uint16_t(std::min<std::size_t>(count, source.size()));
    for (uint16_t i = 0; i < count; ++i) {
        if (textWaits_) waitForDisplay();
        // Only the character byte changes, so the cell keeps its colour.
        store(segment, uint16_t(offset + i * 2), source[i]);
    }
}

void Video::setAttributes(uint16_t segment, uint16_t offset, uint16_t count, uint8_t attr) {
    for (uint16_t i = 0; i < count; ++i) {
        if (textWaits_) waitForDisplay();
        // The odd byte of each cell is its attribute; count is in cells, not bytes.
        store(segment, uint16_t(offset + i * 2 + 1), attr);
    }
}

void Video::fillRect(uint16_t segment, uint16_t offset, uint8_t width, uint8_t height, uint8_t stride,
                     uint8_t attr) {
    for (uint8_t row = 0; row < height; ++row) {
        // Stride counts cells and a cell has two bytes: with stride 80, row 2 starts 320 bytes
        // after offset.
        uint16_t rowStart = uint16_t(offset + row * stride * 2);
        for (uint8_t column = 0; column < width; ++column) {
            store(segment, uint16_t(rowStart + column * 2), 0x20);
            store(segment, uint16_t(rowStart + column * 2 + 1), attr);
        }
    }
}

void Video::copyCells(std::span<const uint8_t> source, uint16_t segment, uint16_t offset, uint8_t width,
                      uint8_t height, uint8_t stride, uint16_t count, bool wait) {
    // A zero width would divide by zero in the loop below.
    if (count == 0 || width == 0) return;
    std::size_t total = std::min<std::size_t>({count, std::size_t(width) * height, source.size()});
    for (std::size_t i = 0; i < total; ++i) {
        // With width 78 and stride 80, byte 80 lands in row 1, column 2, which is 164 bytes after
        // offset.
        std::size_t row = i / width, column = i % width;
        if (wait) waitForDisplay();
        store(segment, uint16_t(offset + (row * stride + column) * 2), source[i]);
    }
}

void Video::copyText(std::span<const uint8_t> source, uint16_t segment, CellPos topLeft, CellPos bottomRight,
                     uint8_t stride, uint16_t count) {
    // Both corners belong to the pane, hence the + 1: columns 1 to 78 give a width of 78.
    uint8_t width = uint8_t(columnOf(bottomRight) - columnOf(topLeft) + 1);
    uint8_t height = uint8_t(rowOf(bottomRight) - rowOf(topLeft) + 1);
    copyCells(source, segment, cellOffset(topLeft, stride), width, height, stride, count, true);
}

void Video::copyBlock(std::span<const uint8_t> source, uint16_t segment, uint16_t offset, uint8_t width,
                      uint8_t height, uint8_t stride, uint16_t count) {
    copyCells(source, segment, offset, width, height, stride, count, false);
}

void Video::putChar(uint8_t ch, uint16_t segment, CellPos topLeft, CellPos bottomRight, uint8_t stride,
                    CellPos& cursor) {
    if (ch < 0x20 && ch != 0x0D) return;
    uint8_t row = rowOf(cursor), column = columnOf(cursor);
    if (ch >= 0x20) {
        store(segment, cellOffset(cursor, stride), ch);
        // Filling the last column wraps at once, so the cursor never rests beyond the pane. A CR
        // arriving next would move down another row, which is why receptionStep holds back a CR at
        // history column 1.
        if (column != columnOf(bottomRight)) {
            cursor = cellPos(row, uint8_t(column + 1));
            return;
        }
    }
    uint8_t left = columnOf(topLeft);
    if (row != rowOf(bottomRight)) {
        cursor = cellPos(uint8_t(row + 1), left);
        return;
    }
    cursor = cellPos(row, left);
    uint8_t width = uint8_t(columnOf(bottomRight) - left + 1);
    // Going from the top down, each row is read before it is overwritten. Attributes stay in
    // place.
    for (uint8_t r = rowOf(topLeft); r < rowOf(bottomRight); ++r) {
        for (uint8_t c = 0; c < width; ++c) {
            uint8_t moved = load(segment, cellOffset(cellPos(uint8_t(r + 1), uint8_t(left + c)), stride));
            waitForDisplay();
            store(segment, cellOffset(cellPos(r, uint8_t(left + c)), stride), moved);
        }
    }
    // After the scroll the bottom row still holds its old text, so it is blanked for the cursor
    // now at its left edge.
    for (uint8_t c = 0; c < width; ++c) {
        waitForDisplay();
        store(segment, cellOffset(cellPos(rowOf(bottomRight), uint8_t(left + c)), stride), 0x20);
    }
}

void Video::drawFrame(uint16_t segment, CellPos topLeft, CellPos bottomRight, uint8_t stride) {
    uint8_t r1 = rowOf(topLeft), c1 = columnOf(topLeft), r2 = rowOf(bottomRight), c2 = columnOf(bottomRight);
    auto put = [&](uint8_t row, uint8_t column, uint8_t ch) { store(segment, cellOffset(cellPos(row, column), stride), ch); };
    // The frame lies one cell outside the given corners, so the top left corner needs a row and
    // column of at least 1.
    uint8_t top = uint8_t(r1 - 1), bottom = uint8_t(r2 + 1), left = uint8_t(c1 - 1), right = uint8_t(c2 + 1);
    put(top, left, FRAME_TOP_LEFT);
    put(bottom, left, FRAME_BOTTOM_LEFT);
    for (unsigned c = c1; c <= c2; ++c) {
        put(top, uint8_t(c), FRAME_HORIZONTAL);
        put(bottom, uint8_t(c), FRAME_HORIZONTAL);
    }
    put(top, right, FRAME_TOP_RIGHT);
    put(bottom, right, FRAME_BOTTOM_RIGHT);
    for (unsigned r = r1; r <= r2; ++r) {
        put(uint8_t(r), left, FRAME_VERTICAL);
        put(uint8_t(r), right, FRAME_VERTICAL);
    }
}

}  // namespace station
