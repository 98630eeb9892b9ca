// The ROM BIOS: the vector table and data area at boot, the timer tick (int 08h), the keyboard
// handler (int 09h) and service (int 16h), the printer service (int 17h), the time of day
// (int 1Ah) and the small services a PC answers; all at F000:xxxx, owned by the ROM.
#pragma once
#include <cstdint>

#include "machine/core.h"
#include "machine/devices.h"
#include "machine/machine.h"
#include "machine/video_bios.h"
#include "platform/port_map.h"

namespace machine {

inline constexpr uint16_t ROM_SEGMENT = 0xF000;

class RomBios {
public:
    RomBios(Core& core, VideoBios& video, VideoAdapter& adapter, PrinterDevice& printer, const Config& config)
        : core_(core), video_(video), adapter_(adapter), printer_(printer), config_(config) {}
    // Fills the vector table and the data area, and sets the tick count from the time of day.
    void boot(uint32_t ticksSinceMidnight);

private:
    platform::FarPtr rom(uint16_t offset, platform::Handler handler);
    void timerTick();
    void keyboardInterrupt();
    void keyboardService(platform::Regs& r);
    void printerService(platform::Regs& r);
    void timeOfDay(platform::Regs& r);
    bool pushKey(uint8_t ch, uint8_t scan);
    bool keyWaiting() const;
    uint16_t peekKey() const;
    uint16_t popKey();
    void endOfInterrupt() { core_.out(platform::PIC_COMMAND, platform::PIC_EOI); }

    Core& core_;
    VideoBios& video_;
    VideoAdapter& adapter_;
    PrinterDevice& printer_;
    const Config& config_;
    bool cyrillic_ = false;    // the keyboard's РУС/ЛАТ layer
    bool altEntry_ = false;    // Alt is held and keypad digits were typed
};

}  // namespace machine
