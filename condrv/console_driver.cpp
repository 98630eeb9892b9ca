// The console driver VELMO: switches keyboard, screen and printer between the main encoding
// and the alternative encoding when both Shift keys are pressed in a text mode.
#include <algorithm>

#include "condrv/alt_font.h"
#include "condrv/condrv.h"
#include "condrv/messages.h"
#include "condrv/printer_table.h"
#include "condrv/resident_layout.h"
#include "platform/port_map.h"
#include "platform/vectors.h"

namespace condrv {
namespace {

using platform::FarPtr;
using platform::Regs;

constexpr uint8_t BOTH_SHIFTS = platform::KEY_FLAG_RIGHT_SHIFT | platform::KEY_FLAG_LEFT_SHIFT;
constexpr uint8_t FIRST_GRAPHICS_MODE = 4;
constexpr uint8_t EXIT_NO_ENCODING_SWITCH = 2;

class ConsoleDriver {
public:
    static constexpr uint32_t IMAGE_BYTES = 0x1000;

    explicit ConsoleDriver(platform::Machine& pc) : pc_(pc) {}

    int main(const platform::Args& args) {
        psp_ = args.psp;
        platform::Dos& dos = pc_.dos();
        platform::Cpu& cpu = pc_.cpu();
        loadResidentData();

        // A copy already in place is looked for before the adapter test, whose switch writes
        // would leave the screen in the main encoding under a driver in the alternative one.
        FarPtr keyboard = dos.getVector(platform::VECTOR_KEYBOARD);
        if (memory().readWord(FarPtr(keyboard.segment, uint16_t(keyboard.offset - 2))) == DRIVER_SIGNATURE) {
            dos.printString(alreadyLoadedText());
            dos.exit(1);
        }

        if (!adapterHasEncodingSwitch()) {
            pc_.bios().setVideoMode(3);
            dos.printString(noEncodingSwitchText());
            dos.exit(EXIT_NO_ENCODING_SWITCH);
        }

        // From here on a Ctrl+C must not end the run: vectors 9, 16h and 17h would be left
        // pointing into freed memory. DOS shows the ^C and the installation goes on.
        FarPtr dosCtrlC = dos.getVector(platform::VECTOR_CTRL_C);
        dos.setVector(platform::VECTOR_CTRL_C, cpu.placeHandler(at(INSTALL_CTRL_C_ENTRY_AT), [](Regs&) {}));

        hook(0x09, SAVED_INT09_AT, cpu.placeHandler(at(KEYBOARD_ENTRY_AT), [this](Regs& r) { keyboardInterrupt(r); }));
        hook(0x16, SAVED_INT16_AT, cpu.placeHandler(at(KEY_FILTER_ENTRY_AT), [this](Regs& r) { keyServiceFilter(r); }));
        hook(0x17, SAVED_INT17_AT, cpu.placeHandler(at(PRINTER_FILTER_ENTRY_AT), [this](Regs& r) { printerFilter(r); }));
        memory().writeFar(at(SAVED_INT1F_AT), dos.getVector(platform::VECTOR_HIGH_FONT));

        dos.printString(bannerText());

        if (memory().readByte(FarPtr(psp_, 0x80)) != 0) {
            memory().writeByte(at(ALT_MODE_AT), 1);
            pc_.ports().out(platform::ALT_ENCODING_ON, 0);
            cpu.cli();
            setFontVector(at(ALT_FONT_AT));
            cpu.sti();
        }
        dos.setVector(platform::VECTOR_CTRL_C, dosCtrlC);
        dos.stayResidentBytes(RESIDENT_BYTES);
        return 0;  // not reached: staying resident ends the run
    }

private:
    platform::Memory& memory() { return pc_.memory(); }
    FarPtr at(uint16_t offset) const { return FarPtr(psp_, offset); }
    bool altMode() { return memory().readByte(at(ALT_MODE_AT)) != 0; }
    uint8_t videoMode() { return memory().readByte(platform::BDA_VIDEO_MODE); }

    // The resident part as the program image brings it: flag, signature, tables and font.
    void loadResidentData() {
        platform::Memory& mem = memory();
        mem.writeByte(at(ALT_MODE_AT), 0);
        mem.writeWord(at(SIGNATURE_AT), DRIVER_SIGNATURE);
        std::copy(PRINTER_TABLE.begin(), PRINTER_TABLE.end(), mem.span(at(PRINTER_TABLE_AT), PRINTER_TABLE.size()));
        const AltFont& font = altFont();
        std::copy(font.begin(), font.end(), mem.span(at(ALT_FONT_AT), font.size()));
    }

    // A ZELTAR adapter keeps status bit 1 steady across the switch writes; a plain adapter's
    // light-pen latch follows them. Either way the screen is left in the main encoding.
    bool adapterHasEncodingSwitch() {
        using namespace platform;
        Ports& ports = pc_.ports();
        uint8_t before = ports.in(VIDEO_STATUS) & VIDEO_STATUS_LIGHT_PEN;
        ports.out(ALT_ENCODING_ON, 0);
        uint8_t afterOn = ports.in(VIDEO_STATUS) & VIDEO_STATUS_LIGHT_PEN;
        ports.out(ALT_ENCODING_OFF, 0);
        uint8_t afterOff = ports.in(VIDEO_STATUS) & VIDEO_STATUS_LIGHT_PEN;
        return afterOn == before && afterOff == before;
    }

    void hook(uint8_t vector, uint16_t savedAt, FarPtr handler) {
        platform::Cpu& cpu = pc_.cpu();
        cpu.cli();
        memory().writeFar(at(savedAt), pc_.dos().getVector(vector));
        pc_.dos().setVector(vector, handler);
        cpu.sti();
    }

    // Written straight into the vector table, segment first, as the BIOS may read it any time.
    void setFontVector(FarPtr font) {
        FarPtr slot = platform::vectorSlot(platform::VECTOR_HIGH_FONT);
        memory().writeWord(slot.plus(2), font.segment);
        memory().writeWord(slot, font.offset);
    }

    void chain(uint16_t savedAt, Regs& regs) {
        pc_.cpu().callInterruptHandler(memory().readFar(at(savedAt)), regs);
    }

    void keyboardInterrupt(Regs& regs) {
        platform::Cpu& cpu = pc_.cpu();
        cpu.cli();
        Regs previous = regs;  // the handler keeps the interrupted code's registers
        chain(SAVED_INT09_AT, previous);
        cpu.cli();
        uint8_t shifts = memory().readByte(platform::BDA_KEYBOARD_FLAGS);
        if ((shifts & BOTH_SHIFTS) != BOTH_SHIFTS || videoMode() >= FIRST_GRAPHICS_MODE) return;
        uint8_t mode = memory().readByte(at(ALT_MODE_AT)) ^ 1;
        memory().writeByte(at(ALT_MODE_AT), mode);
        if (mode) {
            pc_.ports().out(platform::ALT_ENCODING_ON, 0);
            setFontVector(at(ALT_FONT_AT));
        } else {
            pc_.ports().out(platform::ALT_ENCODING_OFF, 0);
            setFontVector(memory().readFar(at(SAVED_INT1F_AT)));
        }
    }

    // Main-encoding letters А-п (B0h-DFh) typed on the keyboard become cp866 А-п (80h-AFh);
    // a byte entered with Alt and the keypad (scan code 0) is taken as it is.
    void keyServiceFilter(Regs& regs) {
        pc_.cpu().sti();
        uint8_t function = regs.ah();
        bool convert = altMode() && function <= 1;
        chain(SAVED_INT16_AT, regs);
        if (!convert) return;
        if (function == 1 && regs.zf()) return;  // no key waiting: nothing to convert
        uint8_t ch = regs.al(), scan = regs.ah();
        if (scan != 0 && ch >= 0xB0 && ch <= 0xDF) regs.setAl(uint8_t(ch - 0x30));
    }

    void printerFilter(Regs& regs) {
        pc_.cpu().sti();
        bool convert = altMode() && regs.ah() == 0 &&
                       !(videoMode() >= FIRST_GRAPHICS_MODE && memory().readByte(platform::PRINT_SCREEN_STATUS) != 0);
        if (convert && regs.al() >= 0x80)
            regs.setAl(memory().readByte(at(uint16_t(PRINTER_TABLE_AT + regs.al() - 0x80))));
        chain(SAVED_INT17_AT, regs);
    }

    platform::Machine& pc_;
    uint16_t psp_ = 0;
};

}  // namespace

std::unique_ptr<platform::Program> makeProgram() { return platform::makeProgram<ConsoleDriver>(); }

}  // namespace condrv
