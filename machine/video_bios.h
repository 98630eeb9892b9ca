// The ROM BIOS video service (int 10h) for the 80x25 colour text modes, with the cursor and
// mode kept in the BIOS data area as programs expect to find them, and the active page's
// start and cursor programmed into the CRT controller, which is what the screen shows.
#pragma once
#include <cstdint>

#include "machine/core.h"
#include "machine/devices.h"

namespace machine {

class VideoBios {
public:
    VideoBios(Core& core, VideoAdapter& adapter) : core_(core), adapter_(adapter) {}
    void boot();  // mode 3, cleared screen, cursor home
    void service(platform::Regs& r);

private:
    void setMode(uint8_t mode);
    void teletype(uint8_t ch, uint8_t page);
    void scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t page);
    uint8_t* cell(uint8_t page, int row, int column);
    uint8_t cursorRow(uint8_t page) const;
    uint8_t cursorColumn(uint8_t page) const;
    void setCursor(uint8_t page, uint8_t row, uint8_t column);
    void showCursor();  // the active page's cursor into the CRT controller
    void setShape(uint16_t shape);
    void setPage(uint8_t page);
    static uint16_t pageStartCell(uint8_t page);

    Core& core_;
    VideoAdapter& adapter_;
};

}  // namespace machine
