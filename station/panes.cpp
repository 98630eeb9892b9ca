// Drawing the layouts and moving the focus highlight.
#include "platform/port_map.h"
#include "station/layouts.h"
#include "station/terminal.h"

namespace station {

namespace {
constexpr uint16_t ROW_1_OFFSET = platform::SCREEN_ROW_BYTES;  // cell (1, 0)
constexpr uint16_t ROW_24_OFFSET = (platform::SCREEN_ROWS - 1) * platform::SCREEN_ROW_BYTES;
constexpr uint8_t PANE_ROWS = platform::SCREEN_ROWS - 2;  // between the two bars
constexpr uint16_t PANE_ROWS_CELLS = PANE_ROWS * platform::SCREEN_COLUMNS;
constexpr uint8_t ROW_CELLS = platform::SCREEN_COLUMNS;
}  // namespace

// Draws the panes and works out their cursor positions, but leaves the cursor hidden and no title
// highlighted; focusPane does both.
void Terminal::redrawLayout() {
    if (edition_.darkRedraw) {
        redrawReduced();
        return;
    }
    video_.setCursorShape(platform::CURSOR_HIDDEN);
    video_.fillRect(videoSegment_, ROW_1_OFFSET, ROW_CELLS, PANE_ROWS, STRIDE, ATTR_PANE);
    video_.setAttributes(videoSegment_, 0, ROW_CELLS, ATTR_BAR);
    video_.setAttributes(videoSegment_, ROW_24_OFFSET, ROW_CELLS, ATTR_BAR);

    if (layoutShows(layout_, PANE_CURRENT)) drawCurrentPane(false);
    if (layoutShows(layout_, PANE_VIEW)) {
        video_.drawFrame(videoSegment_, PANE_TOP_LEFT[layout_][PANE_VIEW], PANE_BOTTOM_RIGHT[layout_][PANE_VIEW],
                         STRIDE);
        drawTitle(PANE_VIEW);
        // Lines count from 1, so 0 marks a view without a place yet; it needs one before showView
        // draws from it.
        if (viewTop_ == 0) placeView();
        showView();
    }
    if (layoutShows(layout_, PANE_DIRECTIVE)) {
        video_.drawFrame(videoSegment_, PANE_TOP_LEFT[layout_][PANE_DIRECTIVE],
                         PANE_BOTTOM_RIGHT[layout_][PANE_DIRECTIVE], STRIDE);
        drawTitle(PANE_DIRECTIVE);
        showDirectiveAtRedraw();
    }
    // The new layout may have dropped the focused pane. With the focus on the directive (2) and
    // layout 3, which shows panes 0 and 1, the table gives 1, the view.
    if (!layoutShows(layout_, focus_)) focus_ = TAB_NEXT[focus_][layout_];
}

// The reduced edition draws with the display switched off, so a layout key never shows a
// partly drawn screen; its view and directive panes stay empty frames.
void Terminal::redrawReduced() {
    platform::Ports& ports = pc_.ports();
    // No return may come between this and the last port write, or the display would stay dark.
    ports.out(platform::VIDEO_MODE_CONTROL, platform::MODE_CONTROL_TEXT_80);
    video_.setCursorShape(platform::CURSOR_HIDDEN);
    video_.fillRect(videoSegment_, ROW_1_OFFSET, ROW_CELLS, PANE_ROWS, STRIDE, ATTR_BLACK);
    for (uint8_t pane = 0; pane < PANE_COUNT; ++pane) {
        if (!layoutShows(layout_, pane)) continue;
        video_.drawFrame(videoSegment_, PANE_TOP_LEFT[layout_][pane], PANE_BOTTOM_RIGHT[layout_][pane], STRIDE);
        drawTitle(pane);
        if (pane == PANE_CURRENT) drawCurrentPane(true);
        // The attributes follow the drawing, so they decide the final colours over the black fill:
        // 23 rows of 80 cells, 1840 in all, then the two bars.
        video_.setAttributes(videoSegment_, ROW_1_OFFSET, PANE_ROWS_CELLS, PANE_COLOUR[0]);
        video_.setAttributes(videoSegment_, 0, ROW_CELLS, ATTR_BAR);
        video_.setAttributes(videoSegment_, ROW_24_OFFSET, ROW_CELLS, ATTR_BAR);
    }
    if (!layoutShows(layout_, focus_)) focus_ = TAB_NEXT[focus_][layout_];
    ports.out(platform::VIDEO_MODE_CONTROL, platform::MODE_CONTROL_TEXT_80_ON);
}

// The complete lines from currentTop and the characters of the current line; the cursor after
// the last of them.
void Terminal::drawCurrentPane(bool reduced) {
    CellPos topLeft = PANE_TOP_LEFT[layout_][PANE_CURRENT];
    CellPos bottomRight = PANE_BOTTOM_RIGHT[layout_][PANE_CURRENT];
    uint8_t h = paneHeight(layout_, PANE_CURRENT);
    // In the reduced edition the caller has already drawn the frame and title.
    if (!reduced) {
        video_.drawFrame(videoSegment_, topLeft, bottomRight, STRIDE);
        drawTitle(PANE_CURRENT);
    }
    currentTop_ = h >= currentLine_ ? 1 : uint16_t(currentLine_ - h + 1);
    // Columns count from 1 and the current one is still empty, hence the - 1: at column 5 the last
    // line adds 4 characters to the 7 full lines above it.
    uint16_t count = uint16_t((currentLine_ - currentTop_) * LINE_LENGTH + currentColumn_ - 1);
    if (reduced)
        video_.copyBlock(historyFrom(currentTop_), videoSegment_, cellOffset(topLeft, STRIDE),
                         paneWidth(layout_, PANE_CURRENT), h, STRIDE, count);
    else
        video_.copyText(historyFrom(currentTop_), videoSegment_, topLeft, bottomRight, STRIDE, count);
    currentCursor_ = cellPos(uint8_t(rowOf(topLeft) + (currentLine_ - currentTop_)),
                             uint8_t(columnOf(topLeft) + currentColumn_ - 1));
}

void Terminal::drawTitle(uint8_t pane) {
    std::string_view title = PANE_TITLES[pane].text;
    // The offset lies on the frame's top row: for a text cell at (2, 1), byte 322, the lead of 100
    // gives 222, which is cell (1, 31).
    video_.writeText(bytesOf(title), videoSegment_, titleOffset(layout_, pane), uint16_t(title.size()));
}

// Works on the pane in focus_, so a focus change has to call unfocusPane before focus_ is altered
// and focusPane after it.
void Terminal::setTitleAttributes(uint8_t attr) {
    video_.setAttributes(videoSegment_, titleOffset(layout_, focus_), uint16_t(PANE_TITLES[focus_].text.size()),
                         attr);
}

void Terminal::focusPane() {
    setTitleAttributes(ATTR_FOCUSED);
    if (focus_ == PANE_VIEW) return;  // the view shows no cursor
    // Uses the position stored when the pane was last drawn or edited, and moves the cursor there
    // before making it visible.
    video_.setCursorPos(focus_ == PANE_CURRENT ? currentCursor_ : directiveCursor_, 0);
    video_.setCursorShape(CURSOR_SHOWN);
}

void Terminal::unfocusPane() {
    video_.setCursorShape(platform::CURSOR_HIDDEN);
    setTitleAttributes(ATTR_PANE);
}

}  // namespace station
