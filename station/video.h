// The station's screen primitives: they write straight into the colour text screen's memory
// (cells of character then attribute, row-major) and use the BIOS only for the cursor. Every
// primitive takes the screen segment and, where it places something, the row stride, so it
// depends on no station state.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/bios.h"
#include "platform/memory.h"
#include "platform/ports.h"

namespace station {

// A screen position: row in the high byte, column in the low byte, both from 0.
using CellPos = uint16_t;
constexpr CellPos cellPos(uint8_t row, uint8_t column) { return CellPos(row << 8 | column); }
constexpr uint8_t rowOf(CellPos p) { return uint8_t(p >> 8); }
constexpr uint8_t columnOf(CellPos p) { return uint8_t(p); }

// Byte offset of the cell at pos in a screen `stride` cells wide.
constexpr uint16_t cellOffset(CellPos pos, uint8_t stride) {
    return uint16_t((rowOf(pos) * stride + columnOf(pos)) * 2);
}

// A text kept as bytes of the screen's encoding, as the primitives take it.
inline std::span<const uint8_t> bytesOf(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Frame characters in cp866.
inline constexpr uint8_t FRAME_TOP_LEFT = 0xC9, FRAME_TOP_RIGHT = 0xBB, FRAME_BOTTOM_RIGHT = 0xBC,
                         FRAME_BOTTOM_LEFT = 0xC8, FRAME_HORIZONTAL = 0xCD, FRAME_VERTICAL = 0xBA;

class Video {
public:
    // textWaits: whether writeText and setAttributes wait on the display status before each
    // store (the reduced edition's do not). copyText and the scroll of putChar always wait.
    Video(platform::Memory& memory, platform::Ports& ports, platform::Bios& bios, bool textWaits = true)
        : memory_(memory), ports_(ports), bios_(bios), textWaits_(textWaits) {}

    uint16_t videoSegment() const { return videoSegment_; }

    void setCursorShape(uint16_t shape);
    void setCursorPos(CellPos pos, uint8_t page);

    void clearScreen(uint16_t segment, uint8_t attr);
    void writeText(std::span<const uint8_t> source, uint16_t segment, uint16_t offset, uint16_t count);
    void setAttributes(uint16_t segment, uint16_t offset, uint16_t count, uint8_t attr);
    void fillRect(uint16_t segment, uint16_t offset, uint8_t width, uint8_t height, uint8_t stride, uint8_t attr);
    void copyText(std::span<const uint8_t> source, uint16_t segment, CellPos topLeft, CellPos bottomRight,
                  uint8_t stride, uint16_t count);
    // copyText's twin addressed by offset and size, without the display status wait.
    void copyBlock(std::span<const uint8_t> source, uint16_t segment, uint16_t offset, uint8_t width,
                   uint8_t height, uint8_t stride, uint16_t count);
    void putChar(uint8_t ch, uint16_t segment, CellPos topLeft, CellPos bottomRight, uint8_t stride,
                 CellPos& cursor);
    void drawFrame(uint16_t segment, CellPos topLeft, CellPos bottomRight, uint8_t stride);

private:
    void waitForDisplay();
    void store(uint16_t segment, uint16_t offset, uint8_t value) {
        memory_.writeByte(platform::FarPtr(segment, offset), value);
    }
    uint8_t load(uint16_t segment, uint16_t offset) const {
        return memory_.readByte(platform::FarPtr(segment, offset));
    }
    void copyCells(std::span<const uint8_t> source, uint16_t segment, uint16_t offset, uint8_t width,
                   uint8_t height, uint8_t stride, uint16_t count, bool wait);

    platform::Memory& memory_;
    platform::Ports& ports_;
    platform::Bios& bios_;
    bool textWaits_;
    uint16_t videoSegment_ = platform::VIDEO_SEGMENT;
};

}  // namespace station
