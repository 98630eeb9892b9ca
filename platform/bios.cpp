/*
 * Turns BIOS services into software interrupts: a helper fills a fresh Regs with the function
 * number in AH and its arguments, call() issues it through the Cpu, and results are read from the
 * registers that come back. KeyReader sits on top and splits an extended key into two reads,
 * holding the second byte between calls.
 */
#include "platform/bios.h"
#include "platform/vectors.h"

namespace platform {

// The handler changes this by-value copy, so results reach a helper only through the return value.
Regs Bios::call(uint8_t vector, Regs regs) {
    cpu_.intr(vector, regs);
    return regs;
}

void Bios::setVideoMode(uint8_t mode) {
    Regs r;
    // Widening the byte leaves AH at 0, the function number: mode 3 gives AX = 0003h.
    r.ax = mode;
    call(VECTOR_VIDEO, r);
}

void Bios::setCursorShape(uint16_t shape) {
    Regs r;
    r.setAh(0x01);
    r.cx = shape;
    call(VECTOR_VIDEO, r);
}

void Bios::setCursorPos(uint8_t row, uint8_t column, uint8_t page) {
    Regs r;
    r.setAh(0x02);
    r.setBh(page);
    r.setDh(row);
    r.setDl(column);
    call(VECTOR_VIDEO, r);
}

CursorInfo Bios::cursor(uint8_t page) {
    Regs r;
    r.setAh(0x03);
    r.setBh(page);
    r = call(VECTOR_VIDEO, r);
    return CursorInfo{r.dh(), r.dl(), r.cx};
}

void Bios::scrollUp(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom, uint8_t right) {
    Regs r;
    r.setAh(0x06);
    r.setAl(lines);
    r.setBh(attr);
    r.setCh(top);
    r.setCl(left);
    r.setDh(bottom);
    r.setDl(right);
    call(VECTOR_VIDEO, r);
}

uint16_t Bios::readCharAttr(uint8_t page) {
    Regs r;
    r.setAh(0x08);
    r.setBh(page);
    return call(VECTOR_VIDEO, r).ax;
}

void Bios::writeCharAttr(uint8_t ch, uint8_t attr, uint16_t count, uint8_t page) {
    Regs r;
    r.setAh(0x09);
    r.setAl(ch);
    r.setBh(page);
    r.setBl(attr);
    r.cx = count;
    call(VECTOR_VIDEO, r);
}

void Bios::teletype(uint8_t ch, uint8_t page) {
    Regs r;
    r.setAh(0x0E);
    r.setAl(ch);
    r.setBh(page);
    call(VECTOR_VIDEO, r);
}

uint8_t Bios::videoMode() {
    Regs r;
    r.setAh(0x0F);
    return call(VECTOR_VIDEO, r).al();
}

Key Bios::readKey() {
    Regs r;
    r.setAh(0x00);
    r = call(VECTOR_KEY_SERVICE, r);
    return Key{r.al(), r.ah()};
}

std::optional<Key> Bios::peekKey() {
    Regs r;
    r.setAh(0x01);
    r = call(VECTOR_KEY_SERVICE, r);
    // ZF set means no key is waiting, so AX must not be taken as one.
    if (r.zf()) return std::nullopt;
    return Key{r.al(), r.ah()};
}

uint8_t Bios::shiftFlags() {
    Regs r;
    r.setAh(0x02);
    return call(VECTOR_KEY_SERVICE, r).al();
}

uint8_t Bios::printChar(uint8_t ch, uint16_t printer) {
    Regs r;
    r.setAh(0x00);
    r.setAl(ch);
    r.dx = printer;
    return call(VECTOR_PRINTER, r).ah();
}

// The BIOS has already handed over a key whose scan code is pending, so peekKey alone would miss
// it.
bool KeyReader::keyPressed() { return pendingScan_.has_value() || bios_.peekKey().has_value(); }

uint8_t KeyReader::readKey() {
    if (pendingScan_) {
        uint8_t scan = *pendingScan_;
        pendingScan_.reset();
        return scan;
    }
    Key k = bios_.readKey();
    // Character 0 with scan code 3Bh returns 0 now and 3Bh on the next call, which does not wait.
    if (k.ch == 0) pendingScan_ = k.scan;
    return k.ch;
}

}  // namespace platform
