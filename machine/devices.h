// The simple devices on the port bus: the keyboard controller, the colour text adapter with
// the ZELTAR encoding switch, and the printer with the line control latch at 278h.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "machine/core.h"
#include "machine/machine.h"
#include "machine/record.h"
#include "machine/screen.h"
#include "platform/port_map.h"

namespace machine {

class KeyboardController final : public Keyboard, public PortDevice {
public:
    explicit KeyboardController(Core& core) : core_(core) {}
    void scan(uint8_t code) override;
    std::size_t bufferedKeys() const override;
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

private:
    void loadNext();
    Core& core_;
    std::deque<uint8_t> queue_;  // codes the keyboard holds until the controller takes them
    uint8_t data_ = 0;
    bool full_ = false;
    Timer nextCode_;  // the keyboard sends its next code
    uint8_t systemControl_ = 0;
};

// The colour text adapter: the display status, the mode control, the ZELTAR encoding switch and
// the CRT controller, whose start address and cursor registers decide what the screen shows.
class VideoAdapter final : public Video, public PortDevice {
public:
    VideoAdapter(Core& core, bool zeltar) : core_(core), zeltar_(zeltar) {}
    // The screen as the adapter shows it now: 80x25 cells from the start address on, the
    // cursor where its register puts it.
    machine::ScreenSnapshot snapshot() const;
    bool altEncoding() const override { return alt_; }
    bool displayOn() const override { return modeControl_ & platform::MODE_CONTROL_VIDEO_ON; }
    uint8_t modeControl() const override { return modeControl_; }
    uint64_t bells() const override { return bells_; }
    void ring() { ++bells_; }
    void setModeControl(uint8_t value) { modeControl_ = value; }
    // The video BIOS programs the CRT controller directly (not through the port bus).
    void setCrtc(uint8_t reg, uint8_t value);
    void setCrtcWord(uint8_t highReg, uint16_t value) {
        setCrtc(highReg, uint8_t(value >> 8));
        setCrtc(uint8_t(highReg + 1), uint8_t(value));
    }
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

private:
    Core& core_;
    bool zeltar_;
    bool alt_ = false;
    bool lightPen_ = false;
    uint16_t crtcWord(uint8_t highReg) const { return uint16_t(crtc_[highReg] << 8 | crtc_[highReg + 1]); }

    uint8_t modeControl_ = platform::MODE_CONTROL_TEXT_80_ON;
    uint8_t crtcIndex_ = 0;
    std::array<uint8_t, 18> crtc_{};  // the 6845's registers R0-R17
    uint64_t bells_ = 0;
};

class PrinterDevice final : public Printer, public PortDevice {
public:
    explicit PrinterDevice(bool keepPrinted) : printed_(keepPrinted, "printed bytes") {}
    const std::vector<uint8_t>& printed() const override { return printed_.items(); }
    void print(uint8_t ch);
    void onPrinted(std::function<void(uint8_t)> take) { take_ = std::move(take); }  // the edge's taker
    uint8_t in(uint16_t port) override;
    void out(uint16_t port, uint8_t value) override;

private:
    std::function<void(uint8_t)> take_;
    Record<uint8_t> printed_;
    uint8_t latch_ = 0;
};

}  // namespace machine
