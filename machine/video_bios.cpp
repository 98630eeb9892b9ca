/*
 * Carries out the screen functions a program asks for in its registers, working on text cells in
 * video memory. The BIOS data area is the one store of cursor positions, active page, mode and
 * cursor shape; the class keeps no copy, so a value a program writes there is what the next call
 * uses. Changes go to the data area first and are then passed to the adapter, the cursor only when
 * its page is the active one. service() picks the function, and teletype() builds on cell(),
 * scroll() and setCursor().
 */
#include "machine/video_bios.h"

#include <algorithm>
#include <cstring>

#include "platform/bios_data.h"
#include "platform/port_map.h"

namespace machine {

using namespace platform;  // the data area and the ports

namespace {
constexpr int COLUMNS = machine::SCREEN_COLUMNS, ROWS = machine::SCREEN_ROWS;
constexpr uint16_t PAGE_BYTES = 0x1000;
constexpr uint8_t PAGES = 8;
constexpr uint16_t DEFAULT_CURSOR = 0x0607;
}  // namespace

// Each cell is a character byte followed by an attribute byte. The page wraps modulo 8, but row
// and column are not checked, so callers keep them in range. Page 1, row 2, column 3 is at 0x1000
// + (2 * 80 + 3) * 2 = 0x1146.
uint8_t* VideoBios::cell(uint8_t page, int row, int column) {
    return core_.memory().span(FarPtr(VIDEO_SEGMENT, uint16_t((page % PAGES) * PAGE_BYTES + (row * COLUMNS + column) * 2)), 2);
}

uint8_t VideoBios::cursorRow(uint8_t page) const { return core_.memory().readByte(BDA_CURSOR_POS.plus(uint16_t((page % PAGES) * 2 + 1))); }
uint8_t VideoBios::cursorColumn(uint8_t page) const { return core_.memory().readByte(BDA_CURSOR_POS.plus(uint16_t((page % PAGES) * 2))); }

// The data area keeps a cursor for every page; the CRT controller shows the active page's.
void VideoBios::setCursor(uint8_t page, uint8_t row, uint8_t column) {
    platform::Memory& m = core_.memory();
    // Row in the high byte, column in the low: row 5, column 10 is stored as 0x050A. cursorRow()
    // and cursorColumn() read the two halves back.
    m.writeWord(BDA_CURSOR_POS.plus(uint16_t((page % PAGES) * 2)), uint16_t(row << 8 | column));
    if (page % PAGES == m.readByte(BDA_ACTIVE_PAGE)) showCursor();
}

void VideoBios::showCursor() {
    uint8_t page = core_.memory().readByte(BDA_ACTIVE_PAGE) % PAGES;
    adapter_.setCrtcWord(CRTC_CURSOR_HIGH, uint16_t(pageStartCell(page) + cursorRow(page) * COLUMNS + cursorColumn(page)));
}

// The CRT controller counts cells, not bytes, hence the halving: page 1 starts at cell 2048.
uint16_t VideoBios::pageStartCell(uint8_t page) { return uint16_t(page % PAGES * PAGE_BYTES / 2); }

void VideoBios::setShape(uint16_t shape) {
    core_.memory().writeWord(BDA_CURSOR_SHAPE, shape);
    adapter_.setCrtcWord(CRTC_CURSOR_START, shape);
}

void VideoBios::setPage(uint8_t page) {
    platform::Memory& m = core_.memory();
    page %= PAGES;
    m.writeByte(BDA_ACTIVE_PAGE, page);
    m.writeWord(BDA_PAGE_START, uint16_t(page * PAGE_BYTES));
    adapter_.setCrtcWord(CRTC_START_HIGH, pageStartCell(page));
    // The new page has its own stored cursor, and the controller's cursor address includes the
    // page start, so it has to be set again.
    showCursor();
}

void VideoBios::boot() { setMode(3); }

void VideoBios::setMode(uint8_t mode) {
    platform::Memory& m = core_.memory();
    // Bit 7 asks to keep the screen: 0x83 sets mode 3 without clearing. The bit is stripped before
    // the mode is stored.
    bool clear = !(mode & 0x80);
    mode &= 0x7F;
    m.writeByte(BDA_VIDEO_MODE, mode);
    m.writeWord(BDA_COLUMNS, COLUMNS);
    m.writeWord(BDA_PAGE_SIZE, PAGE_BYTES);
    setPage(0);
    m.writeWord(BDA_CRTC_PORT, CRTC_INDEX);
    m.writeByte(BDA_LAST_ROW, ROWS - 1);
    // Page 0 is already active here, so its turn in the loop also moves the cursor on the screen.
    for (uint8_t p = 0; p < PAGES; ++p) setCursor(p, 0, 0);
    setShape(DEFAULT_CURSOR);
    uint8_t control = mode < 4 ? MODE_CONTROL_TEXT_80_ON : 0x2A;  // text with the display on; graphics
    m.writeByte(BDA_MODE_CONTROL, control);
    adapter_.setModeControl(control);
    if (clear) {
        // All eight pages, 32 KB, are blanked in one go, not just the visible one.
        uint8_t* screen = m.span(FarPtr(VIDEO_SEGMENT, 0), PAGES * PAGE_BYTES);
        for (std::size_t i = 0; i < PAGES * PAGE_BYTES; i += 2) {
            screen[i] = 0x20;
            screen[i + 1] = mode < 4 ? 0x07 : 0x00;
        }
    }
}

void VideoBios::scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t page) {
    // Limiting the far corner is enough: a top or left beyond the screen then exceeds it and the
    // call does nothing.
    bottom = std::min<uint8_t>(bottom, ROWS - 1);
    right = std::min<uint8_t>(right, COLUMNS - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int width = right - left + 1;
    // With lines equal to the height, each source row falls outside the window, so the loop blanks
    // every row.
    if (lines == 0 || lines >= height) lines = uint8_t(height);  // 0 clears the window
    for (int i = 0; i < height; ++i) {
        // Rows are filled starting from the edge the text moves towards, so each source row is
        // read before it is overwritten. Scrolling rows 0 to 24 up by 1 copies row 1 to row 0
        // first and blanks row 24 last.
        int row = up ? top + i : bottom - i;
        int from = up ? row + lines : row - lines;
        bool blank = up ? from > bottom : from < top;
        for (int c = 0; c < width; ++c) {
            uint8_t* dst = cell(page, row, left + c);
            if (blank) {
                dst[0] = 0x20;
                dst[1] = attr;
            } else {
                std::memcpy(dst, cell(page, from, left + c), 2);
            }
        }
    }
}

void VideoBios::teletype(uint8_t ch, uint8_t page) {
    int row = cursorRow(page), column = cursorColumn(page);
    switch (ch) {
        // The bell leaves the cursor alone, so it returns before setCursor().
        case 0x07: adapter_.ring(); return;
        case 0x08: if (column > 0) --column; break;
        case 0x0D: column = 0; break;
        case 0x0A: ++row; break;
        default:
            // Only the character is written; the cell keeps its attribute. The position comes from
            // the data area, so it is limited to the page before use.
            cell(page, std::min(row, ROWS - 1), std::min(column, COLUMNS - 1))[0] = ch;
            if (++column >= COLUMNS) {
                column = 0;
                ++row;
            }
            break;
    }
    if (row >= ROWS) {
        // The new bottom line takes the attribute of the cell the cursor is on.
        uint8_t attr = cell(page, ROWS - 1, std::min(column, COLUMNS - 1))[1];
        scroll(true, 1, attr, 0, 0, ROWS - 1, COLUMNS - 1, page);
        row = ROWS - 1;
    }
    setCursor(page, uint8_t(row), uint8_t(column));
}

void VideoBios::service(platform::Regs& r) {
    platform::Memory& m = core_.memory();
    switch (r.ah()) {
        case 0x00: setMode(r.al()); break;
        case 0x01: setShape(r.cx); break;
        case 0x02: setCursor(r.bh(), std::min<uint8_t>(r.dh(), ROWS - 1), std::min<uint8_t>(r.dl(), COLUMNS - 1)); break;
        case 0x03:
            r.setDh(cursorRow(r.bh()));
            r.setDl(cursorColumn(r.bh()));
            r.cx = m.readWord(BDA_CURSOR_SHAPE);
            break;
        case 0x05: setPage(r.al()); break;
        case 0x06: scroll(true, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl(), m.readByte(BDA_ACTIVE_PAGE)); break;
        case 0x07: scroll(false, r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl(), m.readByte(BDA_ACTIVE_PAGE)); break;
        case 0x08: {
            const uint8_t* c = cell(r.bh(), cursorRow(r.bh()), cursorColumn(r.bh()));
            r.ax = uint16_t(c[1] << 8 | c[0]);
            break;
        }
        case 0x09:
        case 0x0A: {
            int start = cursorRow(r.bh()) * COLUMNS + cursorColumn(r.bh());
            // A run continues on the next row: from row 24, column 70, at most 10 cells are
            // written. A start beyond the page makes the count negative and nothing is written.
            // The cursor does not move.
            int count = std::min<int>(r.cx, ROWS * COLUMNS - start);  // never past the page
            for (int i = 0; i < count; ++i) {
                uint8_t* c = cell(r.bh(), (start + i) / COLUMNS, (start + i) % COLUMNS);
                c[0] = r.al();
                // Function 0x0A changes the characters and leaves the attributes.
                if (r.ah() == 0x09) c[1] = r.bl();
            }
            break;
        }
        case 0x0E: teletype(r.al(), m.readByte(BDA_ACTIVE_PAGE)); break;
        case 0x0F:
            r.setAl(m.readByte(BDA_VIDEO_MODE));
            r.setAh(COLUMNS);
            r.setBh(m.readByte(BDA_ACTIVE_PAGE));
            break;
        default: break;  // functions this adapter does not have change nothing
    }
}

}  // namespace machine
