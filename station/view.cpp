// The history view: a window of complete history lines moved only by the operator's keys.
#include "platform/scan_codes.h"
#include "station/layouts.h"
#include "station/terminal.h"

namespace station {

void Terminal::placeView() {
    uint16_t h = paneHeight(layout_, PANE_VIEW);
    viewTop_ = h >= currentLine_ ? 1 : uint16_t(currentLine_ - h);
}

// The history drop renumbers the lines, so viewTop can come to lie after the last complete
// line; the view is then put back where it would first be placed, ending at the last line.
void Terminal::pullViewIntoHistory(uint16_t h) {
    if (viewTop_ >= currentLine_ && viewTop_ > 1) viewTop_ = h >= currentLine_ ? 1 : uint16_t(currentLine_ - h);
}

void Terminal::viewKey() {
    if (keyChar_ != 0) return;
    int h = paneHeight(layout_, PANE_VIEW);
    pullViewIntoHistory(uint16_t(h));
    int top = viewTop_, line = currentLine_;
    switch (keyScan_) {
    case platform::SCAN_HOME: top = 1; break;
    case platform::SCAN_UP:
        if (top > 1) --top;
        break;
    case platform::SCAN_PGUP: top = top > h - 1 ? top - (h - 1) : 1; break;
    case platform::SCAN_END:
        if (top + h < line) top = line - h;
        break;
    case platform::SCAN_DOWN:
        if (top + h < line) ++top;
        break;
    case platform::SCAN_PGDN:
        if (top + h < line) top = top + 2 * h - 1 < line ? top + (h - 1) : line - h;
        break;
    default: return;
    }
    viewTop_ = uint16_t(top);
    showView();
}

void Terminal::showView() {
    uint16_t h = paneHeight(layout_, PANE_VIEW);
    pullViewIntoHistory(h);
    viewBottom_ = uint32_t(viewTop_) + h - 1 < currentLine_ ? uint16_t(viewTop_ + h - 1) : uint16_t(currentLine_ - 1);
    if (viewBottom_ < viewTop_) return;  // nothing complete yet
    video_.copyText(historyFrom(viewTop_), videoSegment_, PANE_TOP_LEFT[layout_][PANE_VIEW],
                    PANE_BOTTOM_RIGHT[layout_][PANE_VIEW], STRIDE,
                    uint16_t((viewBottom_ - viewTop_ + 1) * LINE_LENGTH));
}

}  // namespace station
