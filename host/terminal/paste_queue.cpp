#include "host/terminal/paste_queue.h"

#include <utility>

namespace host::terminal {

struct PasteQueue::State {
    machine::Edge& edge;
    std::weak_ptr<machine::Typist> typist;
    uint64_t keyGapNs;
    std::deque<machine::Typist::Keystroke> waiting;
    std::size_t dropped = 0;
    bool scheduled = false;  // typeNext() is due on the machine's clock
};

PasteQueue::PasteQueue(machine::Edge& edge, std::weak_ptr<machine::Typist> typist, uint64_t keyGapNs)
    : state_(std::make_shared<State>(State{edge, std::move(typist), keyGapNs, {}, 0, false})) {}

PasteQueue::~PasteQueue() = default;

std::size_t PasteQueue::add(std::vector<machine::Typist::Keystroke> keystrokes) {
    std::size_t dropped = 0;
    for (auto& k : keystrokes) {
        if (k.empty()) continue;
        if (state_->waiting.size() < MAX_WAITING) state_->waiting.push_back(std::move(k));
        else ++dropped;
    }
    state_->dropped += dropped;
    if (!state_->scheduled && !state_->waiting.empty()) {
        state_->scheduled = true;
        typeNext(state_);
    }
    return dropped;
}

std::size_t PasteQueue::notSent() const {
    return state_->waiting.size() + state_->dropped;
}

// One pasted keystroke when the keyboard is free, the next one a line character time later; a
// busy keyboard (the operator's keys, a full key buffer) is tried again a key gap later. The
// work on the machine's clock holds the state weakly, so a queue that is gone types no more.
void PasteQueue::typeNext(const std::shared_ptr<State>& state) {
    const auto typist = state->typist.lock();
    if (!typist || state->waiting.empty()) {
        state->scheduled = false;
        return;
    }
    uint64_t wait = machine::Typist::KEY_GAP_NS;
    if (typist->idle() && !state->edge.keyBufferFull()) {
        typist->type({std::move(state->waiting.front())});
        state->waiting.pop_front();
        wait = state->keyGapNs;
    }
    if (state->waiting.empty()) {
        state->scheduled = false;
        return;
    }
    const std::weak_ptr<State> weak = state;
    state->edge.at(state->edge.nowNs() + wait, [weak] {
        if (auto s = weak.lock()) typeNext(s);
    });
}

}  // namespace host::terminal
