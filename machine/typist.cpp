/*
 * Feeds queued keystrokes to the keyboard edge as timed scan codes. type() starts the chain only
 * when none is running; typeNext() then reschedules itself until it finds the queue empty, and
 * only there is typing_ cleared. Delayed calls wait in laterTyping_ and join the same queue when
 * their time comes.
 */
#include "machine/typist.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "machine/keyboard_layout.h"

namespace machine {

Typist::Typist(Edge& edge) : edge_(edge) {}

Typist::~Typist() = default;

bool Typist::idle() const { return !typing_ && queue_.empty(); }

void Typist::type(std::vector<Keystroke> keystrokes) {
    for (Keystroke& k : keystrokes)
        if (!k.empty()) queue_.push_back(std::move(k));
    if (!typing_) {
        typing_ = true;
        typeNext();
    }
}

void Typist::typeAt(uint64_t ns, std::vector<Keystroke> keystrokes) {
    if (ns <= edge_.nowNs()) return type(std::move(keystrokes));
    // The entry is made first so that the callback can capture its place. List iterators stay
    // valid while other entries come and go, so each callback erases just its own.
    const auto timer = laterTyping_.emplace(laterTyping_.end());
    *timer = edge_.schedule(ns, [this, timer, keystrokes = std::move(keystrokes)]() mutable {
        std::vector<Keystroke> now = std::move(keystrokes);
        laterTyping_.erase(timer);
        type(std::move(now));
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
    // Stored only after the whole text has converted, so a refused text leaves the layer as it
    // was.
    cyrillic_ = cyrillic;
    typeAt(ns, std::move(keystrokes));
    return true;
}

// One keystroke now, the next one a key gap later (or when its codes are through).
void Typist::typeNext() {
    // The next turn comes after the last code of the keystroke before it: those timers are done.
    keystroke_.clear();
    if (queue_.empty()) {
        typing_ = false;
        return;
    }
    const uint64_t now = edge_.nowNs();
    if (edge_.keyBufferFull()) {
        keystroke_.push_back(edge_.schedule(now + KEY_GAP_NS, [this] { typeNext(); }));
        return;
    }
    Keystroke scans = std::move(queue_.front());
    queue_.pop_front();
    edge_.scan(scans[0]);
    for (std::size_t i = 1; i < scans.size(); ++i) {
        const uint8_t code = scans[i];
        keystroke_.push_back(edge_.schedule(now + i * SCAN_GAP_NS, [this, code] { edge_.scan(code); }));
    }
    // The n codes go out at 0 to n - 1 ms, so the next turn comes at n + 1 ms or 15 ms, whichever
    // is later: 2 codes give 15 ms, 20 codes give 21 ms.
    const uint64_t next = now + std::max<uint64_t>(KEY_GAP_NS, scans.size() * SCAN_GAP_NS + SCAN_GAP_NS);
    keystroke_.push_back(edge_.schedule(next, [this] { typeNext(); }));
}

}  // namespace machine
