// An interrupt vector a program takes over for as long as its run lasts. hook() places the
// program's handler inside its own memory block and points the vector at it, keeping the
// previous owner's address for the handler to chain to; restore() gives the vector back. The
// destructor restores it too, so a hook held by the program's instance is given back however
// the run ends: a return, an exit through DOS, a stop or a fault.
#pragma once
#include <cstdint>

#include "platform/program.h"

namespace platform {

class VectorHook {
public:
    // `maskOnRestore`: 8259 mask bits set before the vector goes back, for a hardware
    // interrupt whose device must not reach the previous owner any more.
    VectorHook(Machine& pc, uint8_t vector, uint8_t maskOnRestore = 0)
        : pc_(pc), vector_(vector), maskOnRestore_(maskOnRestore) {}
    ~VectorHook();
    VectorHook(const VectorHook&) = delete;
    VectorHook& operator=(const VectorHook&) = delete;

    // Does nothing when already hooked.
    void hook(FarPtr entry, Handler handler);
    // Does nothing when not hooked.
    void restore();

    // Calls the previous owner as an interrupt handler; nothing when there was none.
    void chain(Regs& regs);

private:
    Machine& pc_;
    uint8_t vector_;
    uint8_t maskOnRestore_;
    FarPtr previous_{};
    bool hooked_ = false;
};

}  // namespace platform
