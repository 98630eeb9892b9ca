/*
 * Answers the machine's BIOS interrupts with host functions placed at ROM addresses. boot() comes
 * first: it points the vectors at these functions and fills the data area they share. From then on
 * the handlers pass state to each other through that area in machine memory, where programs can
 * read and change it. A key travels from the keyboard port through keyboardInterrupt() and
 * pushKey() into a ring buffer, and leaves through keyboardService(). The hardware handlers finish
 * with endOfInterrupt(), while the services called by programs do not.
 */
#include "machine/rom_bios.h"

#include "machine/keyboard_layout.h"
#include "platform/vectors.h"
#include "platform/bios.h"
#include "platform/port_map.h"

namespace machine {

using namespace platform;  // the data area, the ports, the scan codes

namespace {
// ROM entry points.
enum : uint16_t {
    ROM_IRET = 0x1000, ROM_EOI = 0x1010, ROM_TIMER = 0x1020, ROM_KEYBOARD = 0x1030, ROM_VIDEO = 0x1040,
    ROM_EQUIPMENT = 0x1050, ROM_MEMORY = 0x1060, ROM_DISK = 0x1070, ROM_SERIAL = 0x1080,
    ROM_SYSTEM = 0x1090, ROM_KEY_SERVICE = 0x10A0, ROM_PRINTER = 0x10B0, ROM_TIME = 0x10C0,
};
}  // namespace

// Registers the handler under the ROM's ownership and returns its address, so boot() can write it
// straight into a vector slot.
FarPtr RomBios::rom(uint16_t offset, platform::Handler handler) {
    FarPtr at(ROM_SEGMENT, offset);
    core_.registerHandler(at, ROM_OWNER, std::move(handler));
    return at;
}

void RomBios::boot(uint32_t ticksSinceMidnight) {
    platform::Memory& m = core_.memory();
    FarPtr iret = rom(ROM_IRET, [](Regs&) {});
    FarPtr eoi = rom(ROM_EOI, [this](Regs&) { endOfInterrupt(); });
    // All 32 low vectors first get a handler that just returns, so an interrupt without a service
    // of its own is harmless. The specific entries below overwrite these and must therefore come
    // after.
    for (int v = 0; v < 0x20; ++v) m.writeFar(vectorSlot(uint8_t(v)), iret);
    // These are hardware lines: without the end-of-interrupt command the controller would go on
    // holding back interrupts of the same and lower priority.
    for (int v = 0x0A; v <= 0x0F; ++v) m.writeFar(vectorSlot(uint8_t(v)), eoi);  // IRQ 2-7: nobody's
    m.writeFar(vectorSlot(VECTOR_TIMER), rom(ROM_TIMER, [this](Regs&) { timerTick(); }));
    m.writeFar(vectorSlot(VECTOR_KEYBOARD), rom(ROM_KEYBOARD, [this](Regs&) { keyboardInterrupt(); }));
    m.writeFar(vectorSlot(VECTOR_VIDEO), rom(ROM_VIDEO, [this](Regs& r) { video_.service(r); }));
    m.writeFar(vectorSlot(0x11), rom(ROM_EQUIPMENT, [this](Regs& r) { r.ax = core_.memory().readWord(BDA_EQUIPMENT); }));
    m.writeFar(vectorSlot(0x12), rom(ROM_MEMORY, [this](Regs& r) { r.ax = core_.memory().readWord(BDA_MEMORY_KB); }));
    // Every disk function fails alike, with an error code in AH and carry set.
    m.writeFar(vectorSlot(0x13), rom(ROM_DISK, [](Regs& r) { r.setAh(0x01); r.setCf(true); }));
    m.writeFar(vectorSlot(0x14), rom(ROM_SERIAL, [](Regs& r) { r.setAh(0x80); }));  // no such port: time-out
    m.writeFar(vectorSlot(0x15), rom(ROM_SYSTEM, [](Regs& r) { r.setAh(0x86); r.setCf(true); }));
    m.writeFar(vectorSlot(VECTOR_KEY_SERVICE), rom(ROM_KEY_SERVICE, [this](Regs& r) { keyboardService(r); }));
    m.writeFar(vectorSlot(VECTOR_PRINTER), rom(ROM_PRINTER, [this](Regs& r) { printerService(r); }));
    m.writeFar(vectorSlot(VECTOR_TIME_OF_DAY), rom(ROM_TIME, [this](Regs& r) { timeOfDay(r); }));
    // These slots hold pointers to tables rather than code, so the returning handler from the loop
    // is replaced by a null pointer.
    m.writeFar(vectorSlot(0x1D), FarPtr());
    m.writeFar(vectorSlot(0x1E), FarPtr());
    m.writeFar(vectorSlot(VECTOR_HIGH_FONT), FarPtr());  // no font for characters 128-255 until a driver gives one

    // The data area.
    m.writeWord(BDA_SERIAL_BASE, config_.serialAdapter ? SERIAL_ADAPTER_BASE : 0);
    m.writeWord(BDA_PRINTER_BASE, PRINTER_BASE);
    // Gives 4021h, or 4221h with the serial adapter. Int 11h reads the word back from the data
    // area at each call.
    uint16_t equipment = 0x4000 | 0x0020 | 0x0001;  // one printer, 80x25 colour, a diskette
    if (config_.serialAdapter) equipment |= 0x0200;
    m.writeWord(BDA_EQUIPMENT, equipment);
    m.writeWord(BDA_MEMORY_KB, 640);
    m.writeByte(BDA_KEYBOARD_FLAGS, 0);
    // Head equal to tail means an empty buffer, so both start at the first slot.
    m.writeWord(BDA_KEY_HEAD, KEY_BUFFER_FIRST);
    m.writeWord(BDA_KEY_TAIL, KEY_BUFFER_FIRST);
    m.writeWord(BDA_KEY_BUFFER_START, KEY_BUFFER_FIRST);
    m.writeWord(BDA_KEY_BUFFER_END, KEY_BUFFER_END);
    m.writeWord(BDA_TICK_COUNT, uint16_t(ticksSinceMidnight));
    m.writeWord(BDA_TICK_COUNT.plus(2), uint16_t(ticksSinceMidnight >> 16));
    m.writeByte(PRINT_SCREEN_STATUS, 0);
    video_.boot();
}

// --- int 08h: the timer tick ---

void RomBios::timerTick() {
    platform::Memory& m = core_.memory();
    uint32_t ticks = uint32_t(m.readWord(BDA_TICK_COUNT)) | uint32_t(m.readWord(BDA_TICK_COUNT.plus(2))) << 16;
    // The count runs from 0 to TICKS_PER_DAY - 1. The tick that would reach the limit stores 0 and
    // raises the midnight flag, which stays up until timeOfDay() reads or sets the clock.
    if (++ticks >= TICKS_PER_DAY) {
        ticks = 0;
        m.writeByte(BDA_MIDNIGHT, 1);
    }
    m.writeWord(BDA_TICK_COUNT, uint16_t(ticks));
    m.writeWord(BDA_TICK_COUNT.plus(2), uint16_t(ticks >> 16));
    Regs r;
    // The program's tick hook runs after the count is stored, so it sees the new time, and before
    // the end-of-interrupt, so the controller holds back the next tick until it returns.
    core_.intr(VECTOR_TIMER_TICK, r);
    endOfInterrupt();
}

void RomBios::timeOfDay(Regs& r) {
    platform::Memory& m = core_.memory();
    if (r.ah() == 0x00) {
        r.cx = m.readWord(BDA_TICK_COUNT.plus(2));
        r.dx = m.readWord(BDA_TICK_COUNT);
        r.setAl(m.readByte(BDA_MIDNIGHT));
        // Reading clears the flag, so one midnight is reported to one caller, who has to carry the
        // date forward.
        m.writeByte(BDA_MIDNIGHT, 0);
    } else if (r.ah() == 0x01) {
        m.writeWord(BDA_TICK_COUNT.plus(2), r.cx);
        m.writeWord(BDA_TICK_COUNT, r.dx);
        m.writeByte(BDA_MIDNIGHT, 0);
    }
}

// --- Key buffer ---

bool RomBios::keyWaiting() const {
    const platform::Memory& m = core_.memory();
    return m.readWord(BDA_KEY_HEAD) != m.readWord(BDA_KEY_TAIL);
}

// Head and tail are offsets into segment 0040h; a value a program left out of range is
// brought back into the buffer rather than followed.
static uint16_t keyOffset(uint16_t v) {
    if (v < KEY_BUFFER_FIRST || v >= KEY_BUFFER_END) return KEY_BUFFER_FIRST;
    // Entries are two-byte words, so an odd offset is rounded down to the start of its entry.
    return uint16_t(v & ~1u);
}

uint16_t RomBios::peekKey() const {
    const platform::Memory& m = core_.memory();
    return m.readWord(FarPtr(BDA_SEGMENT, keyOffset(m.readWord(BDA_KEY_HEAD))));
}

// Does not test for an empty buffer: the caller makes sure of keyWaiting() first, or a stale entry
// is returned and the head passes the tail.
uint16_t RomBios::popKey() {
    platform::Memory& m = core_.memory();
    uint16_t head = keyOffset(m.readWord(BDA_KEY_HEAD));
    uint16_t key = m.readWord(FarPtr(BDA_SEGMENT, head));
    head = uint16_t(head + 2);
    if (head >= KEY_BUFFER_END) head = KEY_BUFFER_FIRST;
    m.writeWord(BDA_KEY_HEAD, head);
    return key;
}

bool RomBios::pushKey(uint8_t ch, uint8_t scan) {
    platform::Memory& m = core_.memory();
    uint16_t tail = keyOffset(m.readWord(BDA_KEY_TAIL));
    uint16_t next = uint16_t(tail + 2);
    if (next >= KEY_BUFFER_END) next = KEY_BUFFER_FIRST;
    // One slot always stays unused, because a tail that caught up with the head would look like an
    // empty buffer.
    if (next == keyOffset(m.readWord(BDA_KEY_HEAD))) {
        adapter_.ring();  // buffer full: beep, the key is lost
        return false;
    }
    // Scan code high, character low: scan 1Ch with character 0Dh is stored as 1C0Dh. The entry is
    // written before the tail moves past it.
    m.writeWord(FarPtr(BDA_SEGMENT, tail), uint16_t(scan << 8 | ch));
    m.writeWord(BDA_KEY_TAIL, next);
    return true;
}

// --- int 09h: the keyboard hardware interrupt ---

void RomBios::keyboardInterrupt() {
    platform::Memory& m = core_.memory();
    uint8_t code = core_.in(KEYBOARD_DATA);
    bool release = code & BREAK_BIT;
    uint8_t make = code & uint8_t(~BREAK_BIT);
    uint8_t flags = m.readByte(BDA_KEYBOARD_FLAGS);
    // Changes the local copy only; the data area gets the result when the switch is done, or
    // earlier on the Ctrl+Break path.
    auto setFlag = [&](uint8_t bit, bool on) { flags = on ? uint8_t(flags | bit) : uint8_t(flags & ~bit); };

    switch (make) {
        case SCAN_LEFT_SHIFT: setFlag(KEY_FLAG_LEFT_SHIFT, !release); break;
        case SCAN_RIGHT_SHIFT: setFlag(KEY_FLAG_RIGHT_SHIFT, !release); break;
        case SCAN_CTRL: setFlag(KEY_FLAG_CTRL, !release); break;
        case SCAN_ALT:
            setFlag(KEY_FLAG_ALT, !release);
            if (release && altEntry_) {  // Alt+keypad digits: the character, scan code 0
                uint8_t ch = m.readByte(BDA_ALT_ENTRY);
                altEntry_ = false;
                m.writeByte(BDA_ALT_ENTRY, 0);
                // Zero means no character, so a total that wraps to 0, such as 256, enters
                // nothing.
                if (ch != 0) pushKey(ch, 0);
            }
            break;
        case SCAN_CAPS_LOCK: if (!release) flags ^= KEY_FLAG_CAPS_LOCK; break;
        case SCAN_NUM_LOCK: if (!release) flags ^= KEY_FLAG_NUM_LOCK; break;
        case SCAN_SCROLL_LOCK:
            if (release) break;
            if (flags & KEY_FLAG_CTRL) {  // Ctrl+Break: DOS's handler notes it, nothing goes in the buffer
                // This path returns early, so the flags are stored here, before the break handler
                // can look at them.
                m.writeByte(BDA_KEYBOARD_FLAGS, flags);
                m.writeByte(BDA_BREAK, BREAK_SEEN);
                Regs r;
                core_.intr(VECTOR_CTRL_BREAK, r);
                endOfInterrupt();
                return;
            }
            flags ^= KEY_FLAG_SCROLL_LOCK;
            break;
        case SCAN_RUS_LAT: if (!release) cyrillic_ = !cyrillic_; break;
        default:
            if (release) break;
            if ((flags & KEY_FLAG_ALT) && keypadDigit(make) >= 0) {
                // Digits build up in decimal within one byte: 6 then 5 gives 65, while 3, 0, 0
                // gives 300, which wraps to 44.
                m.writeByte(BDA_ALT_ENTRY, uint8_t(m.readByte(BDA_ALT_ENTRY) * 10 + keypadDigit(make)));
                altEntry_ = true;
                break;
            }
            // Plain Ins toggles the insert state and still goes on to be translated and buffered
            // like other keys.
            if (make == SCAN_INS && !(flags & (KEY_FLAG_ALT | KEY_FLAG_CTRL | KEY_FLAG_LEFT_SHIFT | KEY_FLAG_RIGHT_SHIFT)))
                flags ^= KEY_FLAG_INSERT;
            // A key without a BIOS code under the current flags and layer yields nothing and
            // leaves the buffer alone.
            if (auto key = machine::biosKeyFor(make, flags, cyrillic_)) pushKey(key->ch, key->scan);
            break;
    }
    m.writeByte(BDA_KEYBOARD_FLAGS, flags);
    endOfInterrupt();
}

// --- int 16h: keyboard service ---

void RomBios::keyboardService(Regs& r) {
    switch (r.ah()) {
        case 0x00:
        case 0x10:
            // An interrupt call enters with interrupts off; unless they are turned on again, the
            // keyboard interrupt could not deliver the key awaited below.
            core_.sti();
            while (!keyWaiting()) core_.waitForEvent();
            r.ax = popKey();
            break;
        case 0x01:
        case 0x11:
            core_.sti();
            // A program polling in a loop may be made to wait for one event here. The buffer is
            // tested again afterwards, so a key that arrived meanwhile is reported by this same
            // call.
            if (!keyWaiting() && core_.idlePoll()) core_.waitForEvent();
            if (keyWaiting()) {
                // The key stays in the buffer; function 00h or 10h takes it out.
                r.ax = peekKey();
                r.setZf(false);
            } else {
                r.setZf(true);
            }
            break;
        case 0x02:
        case 0x12:
            r.setAl(core_.memory().readByte(BDA_KEYBOARD_FLAGS));
            break;
        case 0x05:
            // Lets a program type a key itself, character in CL and scan code in CH; AL returns 1
            // when the buffer is full.
            r.setAl(pushKey(r.cl(), r.ch()) ? 0 : 1);
            break;
        default:
            break;
    }
}

// --- int 17h: printer service ---

void RomBios::printerService(Regs& r) {
    constexpr uint8_t READY = 0x90;  // not busy, selected
    if (r.dx != 0) {
        r.setAh(0x01);  // only printer 0 is there: the others time out
        return;
    }
    // Functions other than 00h print nothing and just get the ready status.
    if (r.ah() == 0x00) printer_.print(r.al());
    r.setAh(READY);
}

}  // namespace machine
