#include "machine/typist.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "machine/keyboard_layout.h"

namespace machine {

struct Typist::State {
    explicit State(Edge& e) : edge(e) {}
    Edge& edge;
    std::deque<Keystroke> queue;
    bool typing = false;  // a keystroke is under way or the next one is waiting for its turn
};

Typist::Typist(Edge& edge) : state_(std::make_shared<State>(edge)) {}

Typist::~Typist() = default;

bool Typist::idle() const { return !state_->typing && state_->queue.empty(); }

void Typist::type(std::vector<Keystroke> keystrokes) {
    for (Keystroke& k : keystrokes)
        if (!k.empty()) state_->queue.push_back(std::move(k));
    if (!state_->typing) {
        state_->typing = true;
        typeNext(state_);
    }
}

void Typist::typeAt(uint64_t ns, std::vector<Keystroke> keystrokes) {
    if (ns <= state_->edge.nowNs()) return type(std::move(keystrokes));
    std::weak_ptr<State> weak = state_;
    state_->edge.at(ns, [this, weak, keystrokes = std::move(keystrokes)]() mutable {
        if (weak.lock()) type(std::move(keystrokes));
    });
}

bool Typist::keyAt(uint64_t ns, std::string_view name) {
    auto scans = scanCodesForKeyName(name);
    if (!scans || scans->empty()) return false;
    typeAt(ns, {std::move(*scans)});
    return true;
}

bool Typist::textAt(uint64_t ns, std::string_view mainBytes) {
    std::vector<Keystroke> keystrokes;
    bool cyrillic = cyrillic_;
    for (char c : mainBytes) {
        Keystroke k = scanCodesForByte(uint8_t(c), cyrillic);
        if (k.empty()) return false;
        keystrokes.push_back(std::move(k));
    }
    cyrillic_ = cyrillic;
    typeAt(ns, std::move(keystrokes));
    return true;
}

// One keystroke now, the next one a key gap later (or when its codes are through). Work on the
// machine's clock holds the state weakly, so a typist that is gone types no more.
void Typist::typeNext(const std::shared_ptr<State>& state) {
    Edge& edge = state->edge;
    std::weak_ptr<State> weak = state;
    auto later = [&edge, weak](uint64_t ns, auto fn) {
        edge.at(ns, [weak, fn] {
            if (auto s = weak.lock()) fn(s);
        });
    };
    if (state->queue.empty()) {
        state->typing = false;
        return;
    }
    const uint64_t now = edge.nowNs();
    if (edge.keyBufferFull()) {
        later(now + KEY_GAP_NS, [](const std::shared_ptr<State>& s) { typeNext(s); });
        return;
    }
    Keystroke scans = std::move(state->queue.front());
    state->queue.pop_front();
    edge.scan(scans[0]);
    for (std::size_t i = 1; i < scans.size(); ++i) {
        const uint8_t code = scans[i];
        later(now + i * SCAN_GAP_NS, [code](const std::shared_ptr<State>& s) { s->edge.scan(code); });
    }
    const uint64_t next = now + std::max<uint64_t>(KEY_GAP_NS, scans.size() * SCAN_GAP_NS + SCAN_GAP_NS);
    later(next, [](const std::shared_ptr<State>& s) { typeNext(s); });
}

}  // namespace machine
