#include "platform/vector_hook.h"

#include "platform/port_map.h"

namespace platform {

VectorHook::~VectorHook() {
    try {
        restore();
    } catch (...) {
        // The machine would not take another call (a fault is ending the run): write the
        // vector table entry directly, so no interrupt reaches a handler that is going away.
        pc_.memory().writeFar(vectorSlot(vector_), previous_);
        hooked_ = false;
    }
}

void VectorHook::hook(FarPtr entry, Handler handler) {
    if (hooked_) return;
    previous_ = pc_.dos().getVector(vector_);
    FarPtr placed = pc_.cpu().placeHandler(entry, std::move(handler));
    pc_.dos().setVector(vector_, placed);
    hooked_ = true;
}

void VectorHook::restore() {
    if (!hooked_) return;
    if (maskOnRestore_ != 0) pc_.ports().out(PIC_MASK, uint8_t(pc_.ports().in(PIC_MASK) | maskOnRestore_));
    pc_.dos().setVector(vector_, previous_);
    hooked_ = false;
}

void VectorHook::chain(Regs& regs) {
    if (!previous_.isNull()) pc_.cpu().callInterruptHandler(previous_, regs);
}

}  // namespace platform
