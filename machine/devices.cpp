#include "machine/devices.h"

#include <cstring>

#include "platform/bios_data.h"
#include "platform/port_map.h"

namespace machine {

using namespace platform;  // the ports and the data area

// --- Keyboard controller: port 60h data, 64h status, 61h system control ---

namespace {
constexpr uint64_t KEY_CODE_GAP_NS = 500'000;  // the keyboard sends its next code after this
constexpr std::size_t KEYBOARD_QUEUE_LIMIT = 256;
}  // namespace

void KeyboardController::scan(uint8_t code) {
    if (queue_.size() >= KEYBOARD_QUEUE_LIMIT) return;  // the keyboard's own buffer overflows
    queue_.push_back(code);
    if (!full_ && !nextCode_.pending()) loadNext();
}

void KeyboardController::loadNext() {
    if (queue_.empty() || full_) return;
    data_ = queue_.front();
    queue_.pop_front();
    full_ = true;
    core_.pic().raise(IRQ_KEYBOARD);
}

std::size_t KeyboardController::bufferedKeys() const {
    const platform::Memory& m = core_.memory();
    uint16_t head = m.readWord(BDA_KEY_HEAD), tail = m.readWord(BDA_KEY_TAIL);
    return std::size_t(((tail - head) + KEY_BUFFER_BYTES) % KEY_BUFFER_BYTES / 2);
}

uint8_t KeyboardController::in(uint16_t port) {
    if (port == KEYBOARD_DATA) {
        if (full_) {
            full_ = false;
            if (!queue_.empty() && !nextCode_.pending())
                nextCode_ = core_.schedule(core_.now() + KEY_CODE_GAP_NS, [this] { loadNext(); });
        }
        return data_;
    }
    if (port == SYSTEM_CONTROL) return systemControl_;
    if (port == KEYBOARD_STATUS) return full_ ? 0x1C | KEYBOARD_OUTPUT_FULL : 0x1C;
    return 0xFF;
}

void KeyboardController::out(uint16_t port, uint8_t value) {
    if (port == SYSTEM_CONTROL) systemControl_ = value;
}

// --- Colour text adapter, ports 3D4h-3DCh ---

namespace {
constexpr uint64_t SCAN_LINE_NS = 64'000;       // one character row line of the display
constexpr uint64_t HORIZONTAL_RETRACE_NS = 8'000;
constexpr uint64_t FRAME_NS = 16'640'000;       // 260 lines at 60 Hz
constexpr uint64_t VERTICAL_RETRACE_NS = 1'280'000;
}  // namespace

uint8_t VideoAdapter::in(uint16_t port) {
    if (port == CRTC_DATA) return crtcIndex_ < crtc_.size() ? crtc_[crtcIndex_] : 0xFF;
    if (port != VIDEO_STATUS) return 0xFF;
    uint64_t t = core_.now();
    uint8_t status = 0;
    // Bit 0 is 1 while the adapter does not read video memory (the retrace part of each line),
    // so a program waiting for 0 gets it within a few reads.
    if (t % SCAN_LINE_NS >= SCAN_LINE_NS - HORIZONTAL_RETRACE_NS) status |= VIDEO_STATUS_RETRACE;
    if (!zeltar_ && lightPen_) status |= VIDEO_STATUS_LIGHT_PEN;
    if (t % FRAME_NS >= FRAME_NS - VERTICAL_RETRACE_NS) status |= VIDEO_STATUS_VERTICAL;
    return status;
}

void VideoAdapter::out(uint16_t port, uint8_t value) {
    switch (port) {
        case CRTC_INDEX: crtcIndex_ = value & 0x1F; break;
        case CRTC_DATA: setCrtc(crtcIndex_, value); break;
        case VIDEO_MODE_CONTROL: modeControl_ = value; break;
        case ALT_ENCODING_ON:  // ZELTAR: alternative encoding on; plain adapter: clear the light-pen latch
            if (zeltar_) alt_ = true; else lightPen_ = false;
            break;
        case ALT_ENCODING_OFF:  // ZELTAR: alternative encoding off; plain adapter: preset the latch
            if (zeltar_) alt_ = false; else lightPen_ = true;
            break;
        default: break;
    }
}

void VideoAdapter::setCrtc(uint8_t reg, uint8_t value) {
    if (reg < crtc_.size()) crtc_[reg] = value;
}

namespace {
// The adapter addresses its 32 KiB of memory at B800h in cells, and wraps around at its end.
constexpr uint32_t MEMORY_CELLS = 0x4000;
}  // namespace

machine::ScreenSnapshot VideoAdapter::snapshot() const {
    machine::ScreenSnapshot s;
    const uint8_t* memory = core_.memory().span(platform::FarPtr(VIDEO_SEGMENT, 0), MEMORY_CELLS * 2);
    const uint32_t start = crtcWord(CRTC_START_HIGH) % MEMORY_CELLS;
    for (uint32_t i = 0; i < uint32_t(SCREEN_COLUMNS * SCREEN_ROWS); ++i)
        std::memcpy(&s.cells[i * 2], memory + (start + i) % MEMORY_CELLS * 2, 2);
    s.altEncoding = altEncoding();
    s.displayOn = displayOn();
    const uint32_t cursor = (crtcWord(CRTC_CURSOR_HIGH) + MEMORY_CELLS - start) % MEMORY_CELLS;
    s.cursorOnScreen = cursor < uint32_t(SCREEN_COLUMNS * SCREEN_ROWS);
    if (s.cursorOnScreen) {
        s.cursorRow = uint8_t(cursor / SCREEN_COLUMNS);
        s.cursorColumn = uint8_t(cursor % SCREEN_COLUMNS);
    }
    s.cursorShape = crtcWord(CRTC_CURSOR_START);
    return s;
}

// --- Printer and the 278h latch ---

void PrinterDevice::print(uint8_t ch) {
    printed_.add(ch);
    if (take_) take_(ch);
}

uint8_t PrinterDevice::in(uint16_t port) {
    if (port == LINE_CONTROL_PORT) return latch_;
    if (port == PRINTER_STATUS) return 0xDF;  // not busy, acknowledged, selected, no error
    return 0xFF;
}

void PrinterDevice::out(uint16_t port, uint8_t value) {
    if (port == LINE_CONTROL_PORT) latch_ = value;
}

}  // namespace machine
