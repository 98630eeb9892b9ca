#include "host/terminal/paste_queue.h"

#include <utility>

#include "telecode/telecode.h"

namespace host::terminal {

PasteQueue::PasteQueue(machine::Edge& edge, std::weak_ptr<machine::Typist> typist, uint64_t keyGapNs)
    : edge_(edge), typist_(std::move(typist)), keyGapNs_(keyGapNs) {}

PasteQueue::~PasteQueue() = default;

std::size_t PasteQueue::add(std::vector<machine::Typist::Keystroke> keystrokes) {
    std::size_t dropped = 0;
    for (auto& k : keystrokes) {
        if (k.empty()) continue;
        if (waiting_.size() < MAX_WAITING) waiting_.push_back(std::move(k));
        else ++dropped;
    }
    dropped_ += dropped;
    if (!next_.pending() && !waiting_.empty()) typeNext();
    return dropped;
}

void PasteQueue::lineCode(uint8_t code) {
    static const uint8_t LINE_FEED = telecode::encodeTable(telecode::Variant::Cp866)[0x0A] & telecode::CODE_MASK;
    code &= telecode::CODE_MASK;
    if (inProgram_ > 0 && telecode::shiftRegister(code) == 0 && code != LINE_FEED) --inProgram_;
}

std::size_t PasteQueue::notSent() const {
    return waiting_.size() + dropped_ + inProgram_;
}

// One pasted keystroke when the keyboard is free, the next one a line character time later; a
// busy keyboard (the operator's keys, a full key buffer) is tried again a key gap later.
void PasteQueue::typeNext() {
    const auto typist = typist_.lock();
    if (!typist || waiting_.empty()) return;
    uint64_t wait = machine::Typist::KEY_GAP_NS;
    if (typist->idle() && !edge_.keyBufferFull()) {
        typist->type({std::move(waiting_.front())});
        waiting_.pop_front();
        ++inProgram_;
        wait = keyGapNs_;
    }
    if (waiting_.empty()) return;
    next_ = edge_.schedule(edge_.nowNs() + wait, [this] { typeNext(); });
}

}  // namespace host::terminal
