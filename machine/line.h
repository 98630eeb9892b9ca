// A teleprinter line as the machine's serial adapter sees it: codes go out one at a time and
// codes come in. The one line driver (host/lines/line_driver.h) implements it, over a transport
// for each kind of line (simulated, serial device, TCP, i-Telex, none).
#pragma once
#include <cmath>
#include <cstdint>

#include "machine/edge.h"

namespace machine {

// A character on the line as the adapter's 8253 and 8251 are programmed: its speed and frame.
// The default is the teleprinter line's: 50 baud, 5 data bits, no parity, 2 stop bits.
struct LineFrame {
    enum class Parity { None, Odd, Even };
    double baud = 50;
    int dataBits = 5;
    Parity parity = Parity::None;
    double stopBits = 2;

    // One character on the wire: the start bit, the data bits, the parity bit and the stop bits,
    // to the nearest nanosecond; 0 while no speed is set. Every part of the system that paces
    // the line takes its character time from here.
    uint64_t characterNs() const {
        if (baud <= 0) return 0;
        const double bits = 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
        return uint64_t(std::llround(bits / baud * 1e9));
    }
    bool operator==(const LineFrame&) const = default;
};

class Line {
public:
    virtual ~Line() = default;
    // From now on the line talks to the machine through `edge`: receive() when a code arrives
    // (machine thread), post() from a thread of its own, report() for the operator.
    virtual void attach(Edge& edge) = 0;
    // The program has written a code (5 bits, upper bits zero) and the adapter starts shifting it
    // out now. A real device takes the code here: its own wire time paces the line.
    virtual void transmitStarted(uint8_t code) { (void)code; }
    // The adapter finished sending a code (5 bits, upper bits zero) at the current virtual time.
    virtual void transmit(uint8_t code) = 0;
    // Whether the line leads outside the machine (a device, a socket), where the moment each code
    // goes is seen: then the machine wakes for every timer tick (tick_nap.h).
    virtual bool leadsOutside() const { return true; }
    // The adapter has been programmed for this speed and frame (called again whenever it changes).
    virtual void configure(const LineFrame& frame) { (void)frame; }
    // The machine is going: a back end with threads of its own stops them here and touches the
    // edge no more. Called on the machine thread before the machine is destroyed.
    virtual void detach() {}
};

}  // namespace machine
