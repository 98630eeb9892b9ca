// The CPU as programs see it: registers of a software interrupt call, the interrupt flag,
// handlers placed at far addresses, and calls through the interrupt vector table.
#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "platform/far.h"

namespace platform {

// Flag bits of the 8086 flags word that handlers use.
inline constexpr uint16_t FLAG_CF = 0x0001;
inline constexpr uint16_t FLAG_ZF = 0x0040;
inline constexpr uint16_t FLAG_IF = 0x0200;

// The registers an interrupt call passes in and gets back.
struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, ds = 0, es = 0;
    uint16_t flags = 0;

    uint8_t al() const { return uint8_t(ax); }
    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    void setAl(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void setAh(uint8_t v) { ax = uint16_t((ax & 0x00FF) | v << 8); }
    void setBl(uint8_t v) { bx = uint16_t((bx & 0xFF00) | v); }
    void setBh(uint8_t v) { bx = uint16_t((bx & 0x00FF) | v << 8); }
    void setCl(uint8_t v) { cx = uint16_t((cx & 0xFF00) | v); }
    void setCh(uint8_t v) { cx = uint16_t((cx & 0x00FF) | v << 8); }
    void setDl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
    void setDh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | v << 8); }
    bool zf() const { return flags & FLAG_ZF; }
    bool cf() const { return flags & FLAG_CF; }
    void setZf(bool on) { flags = on ? uint16_t(flags | FLAG_ZF) : uint16_t(flags & ~FLAG_ZF); }
    void setCf(bool on) { flags = on ? uint16_t(flags | FLAG_CF) : uint16_t(flags & ~FLAG_CF); }
};

// An interrupt handler: gets the caller's registers, may change them, returns as IRET does.
using Handler = std::function<void(Regs&)>;

// A call into memory that no loaded program owns (for example a vector left pointing into a
// program that has ended). On the real machine the CPU would run garbage; here the machine stops
// and the runner reports the address.
struct MachineFault : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Cpu {
public:
    virtual ~Cpu() = default;

    // The interrupt flag. cli holds hardware interrupts back until sti.
    virtual void cli() = 0;
    virtual void sti() = 0;
    virtual bool interruptsEnabled() const = 0;
    // HLT: waits until the next hardware interrupt has been handled (a program with nothing to
    // do until a tick or a key comes costs no host time). With interrupts disabled it waits
    // for nothing, where the real CPU would stop for good.
    virtual void halt() = 0;

    // INT n: pushes the flags, clears IF, calls the handler that vector n names, and restores
    // IF from the pushed flags when it returns. Regs carry the arguments and results.
    virtual void intr(uint8_t n, Regs& regs) = 0;

    // PUSHF + CALL FAR: calls the handler at `target` as an interrupt handler (how a hook
    // chains to the previous owner of a vector).
    virtual void callInterruptHandler(FarPtr target, Regs& regs) = 0;

    // Places a handler's entry at `at`, which must lie in the calling program's own memory
    // block (the program chooses the offset, so it can put data right before the entry). The
    // returned address is what goes into a vector. The entry lives while the program is
    // loaded, or for good once it stays resident with `at` inside the part it keeps.
    virtual FarPtr placeHandler(FarPtr at, Handler handler) = 0;
};

}  // namespace platform
