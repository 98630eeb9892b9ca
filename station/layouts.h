// The station's screen plan: the three panes, the six layouts with their text rectangles, the
// pane titles, the colours and the focus tables for Tab and Shift+Tab.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

#include "encoding/text.h"
#include "station/video.h"

namespace station {

inline constexpr uint8_t PANE_CURRENT = 0;    // received traffic as it arrives
inline constexpr uint8_t PANE_VIEW = 1;       // paging through the history
inline constexpr uint8_t PANE_DIRECTIVE = 2;  // the one-line directive editor
inline constexpr int PANE_COUNT = 3;

inline constexpr uint8_t ATTR_BLACK = 0x00;
inline constexpr uint8_t ATTR_PANE = 0x1F;     // bright white on blue
inline constexpr uint8_t ATTR_BAR = 0x30;      // black on cyan
inline constexpr uint8_t ATTR_FOCUSED = 0x70;  // black on light grey
// The panes' background attributes; the reduced edition paints its panes with the first.
inline constexpr std::array<uint8_t, 4> PANE_COLOUR{0x1F, 0x1F, 0x1F, 0x00};

inline constexpr uint16_t CURSOR_SHOWN = 0x0607;  // scan lines 6 to 7
inline constexpr uint8_t STRIDE = platform::SCREEN_COLUMNS;  // cells from one row to the next

constexpr bool layoutShows(uint8_t layout, uint8_t pane) { return (layout >> pane) & 1; }

// Text rectangles by [layout][pane]; 0 where the layout does not show the pane.
inline constexpr std::array<std::array<CellPos, PANE_COUNT>, 8> PANE_TOP_LEFT{{
    {0, 0, 0},
    {cellPos(2, 1), 0, 0},
    {0, cellPos(2, 1), 0},
    {cellPos(15, 1), cellPos(2, 1), 0},
    {0, 0, 0},
    {cellPos(2, 1), 0, cellPos(22, 1)},
    {0, cellPos(2, 1), cellPos(22, 1)},
    {cellPos(15, 1), cellPos(2, 1), cellPos(22, 1)},
}};
inline constexpr std::array<std::array<CellPos, PANE_COUNT>, 8> PANE_BOTTOM_RIGHT{{
    {0, 0, 0},
    {cellPos(22, 78), 0, 0},
    {0, cellPos(22, 78), 0},
    {cellPos(22, 78), cellPos(12, 78), 0},
    {0, 0, 0},
    {cellPos(19, 78), 0, cellPos(22, 78)},
    {0, cellPos(19, 78), cellPos(22, 78)},
    {cellPos(19, 78), cellPos(12, 78), cellPos(22, 78)},
}};

// The pane that gets the focus, by [focused pane][layout].
inline constexpr std::array<std::array<uint8_t, 8>, PANE_COUNT> TAB_NEXT{{
    {0, 0, 1, 1, 0, 2, 2, 2},
    {0, 0, 1, 0, 0, 0, 2, 0},
    {0, 0, 1, 1, 0, 0, 1, 1},
}};
inline constexpr std::array<std::array<uint8_t, 8>, PANE_COUNT> SHIFT_TAB_NEXT{{
    {0, 0, 1, 1, 0, 2, 1, 1},
    {0, 0, 1, 0, 0, 2, 2, 2},
    {0, 0, 1, 0, 0, 0, 1, 0},
}};

// Titles in cp866, each written on the frame's top row, ending `lead` bytes before the pane's
// top-left text cell.
inline constexpr auto TITLE_CURRENT = encoding::encodeText(" Текущая информация ", encoding::Encoding::Cp866);
inline constexpr auto TITLE_VIEW = encoding::encodeText(" Просмотр ", encoding::Encoding::Cp866);
inline constexpr auto TITLE_DIRECTIVE = encoding::encodeText(" Подготовка директивы ", encoding::Encoding::Cp866);

struct PaneTitle {
    std::string_view text;
    uint16_t lead;  // bytes from the title's first cell to the pane's top-left text cell
};
inline constexpr std::array<PaneTitle, PANE_COUNT> PANE_TITLES{{
    {TITLE_CURRENT, 100},
    {TITLE_VIEW, 90},
    {TITLE_DIRECTIVE, 102},
}};

constexpr uint16_t titleOffset(uint8_t layout, uint8_t pane) {
    return uint16_t(cellOffset(PANE_TOP_LEFT[layout][pane], STRIDE) - PANE_TITLES[pane].lead);
}
constexpr uint8_t paneHeight(uint8_t layout, uint8_t pane) {
    return uint8_t(rowOf(PANE_BOTTOM_RIGHT[layout][pane]) - rowOf(PANE_TOP_LEFT[layout][pane]) + 1);
}
constexpr uint8_t paneWidth(uint8_t layout, uint8_t pane) {
    return uint8_t(columnOf(PANE_BOTTOM_RIGHT[layout][pane]) - columnOf(PANE_TOP_LEFT[layout][pane]) + 1);
}

}  // namespace station
