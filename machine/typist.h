// Typing on the ZELTAR keyboard at given times, as one typist at one keyboard: the scan codes of
// a keystroke reach the keyboard a scan gap apart, each keystroke starts at least a key gap after
// the one before, in the order given. While the BIOS key buffer is full nobody is reading, so the
// typist waits rather than lose keys: a long paste or script arrives whole. The script driver,
// the terminal front end and the tests all type through this. Machine thread only; what is still
// to be typed when the typist goes is dropped (its timers are called off).
#pragma once
#include <cstdint>
#include <deque>
#include <list>
#include <string_view>
#include <vector>

#include "machine/edge.h"

namespace machine {

class Typist {
public:
    static constexpr uint64_t SCAN_GAP_NS = 1'000'000;  // between the scan codes of one keystroke
    static constexpr uint64_t KEY_GAP_NS = 15'000'000;  // from the start of a keystroke to the next, at least

    using Keystroke = std::vector<uint8_t>;  // the scan codes of one key (makes and breaks), in order

    explicit Typist(Edge& edge);
    ~Typist();
    Typist(const Typist&) = delete;
    Typist& operator=(const Typist&) = delete;

    // Queues keystrokes behind those not yet typed: the first goes now if the keyboard is free.
    void type(std::vector<Keystroke> keystrokes);
    // The same at virtual time `ns` (at once if that has passed).
    void typeAt(uint64_t ns, std::vector<Keystroke> keystrokes);

    // A named key (the names of scanCodesForKeyName) or main-encoding text, the keyboard's layer
    // followed from one call to the next. False, with nothing typed, when no key gives it.
    bool keyAt(uint64_t ns, std::string_view name);
    bool textAt(uint64_t ns, std::string_view mainBytes);

    bool idle() const;  // nothing queued or being typed

private:
    void typeNext();
    Edge& edge_;
    std::deque<Keystroke> queue_;
    bool typing_ = false;    // a keystroke is under way or the next one is waiting for its turn
    bool cyrillic_ = false;  // the keyboard's layer after what was queued so far; it starts Latin
    std::list<Timer> laterTyping_;  // typeAt() calls still to come
    std::vector<Timer> keystroke_;  // the rest of the keystroke under way, and the next one's turn
};

}  // namespace machine
