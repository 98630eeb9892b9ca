// Pasted text on its way to the ZELTAR keyboard. A terminal delivers a paste at once, but a
// program takes keys no faster than its line sends them: pasted keystrokes wait here and are
// typed one at a time, one line character time apart, only while the typist has nothing else
// to type and the BIOS key buffer has room. So a key the operator presses during a paste (F10,
// a layout key) goes ahead of the rest of the paste and acts at once. Machine thread only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "machine/edge.h"
#include "machine/typist.h"

namespace host::terminal {

class PasteQueue {
public:
    // At most this many pasted keystrokes wait; what a paste has beyond them is not typed.
    static constexpr std::size_t MAX_WAITING = 65536;

    PasteQueue(machine::Edge& edge, std::weak_ptr<machine::Typist> typist, uint64_t keyGapNs);
    ~PasteQueue();
    PasteQueue(const PasteQueue&) = delete;
    PasteQueue& operator=(const PasteQueue&) = delete;

    // Queues a paste's keystrokes; returns how many of them did not fit and are not typed.
    std::size_t add(std::vector<machine::Typist::Keystroke> keystrokes);
    // A code the serial adapter has put on the line: a pasted character typed into the program
    // has gone out when its own code (not a register shift, nor the line feed after a carriage
    // return) is on the line.
    void lineCode(uint8_t code);
    // Pasted characters that have not reached the line: still waiting, beyond the limit, or
    // typed into the program but not yet sent by it.
    std::size_t notSent() const;

private:
    void typeNext();

    machine::Edge& edge_;
    const std::weak_ptr<machine::Typist> typist_;
    const uint64_t keyGapNs_;
    std::deque<machine::Typist::Keystroke> waiting_;
    std::size_t dropped_ = 0;
    std::size_t inProgram_ = 0;  // typed, not yet on the line
    machine::Timer next_;  // typeNext() on the machine's clock, called off when the queue goes
};

}  // namespace host::terminal
