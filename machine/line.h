// A teleprinter line as the machine's serial adapter sees it: codes go out one at a time and
// codes come in. The back ends (simulated line, serial device, TCP peer) implement Line.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace machine {

// What the serial adapter offers a line back end. Everything but post() is for the machine
// thread only; host threads hand their work over with post().
class LineContext {
public:
    virtual ~LineContext() = default;
    virtual uint64_t nowNs() const = 0;                               // virtual time since boot
    virtual void at(uint64_t ns, std::function<void()> fn) = 0;       // run fn at virtual time ns
    virtual void post(std::function<void()> fn) = 0;                  // thread safe: run fn soon on the machine thread
    virtual void receive(uint8_t code) = 0;                           // a whole code has arrived at the adapter
    virtual void report(const std::string& message) = 0;              // a host-side notice for the operator (line lost, back)
};

class Line {
public:
    virtual ~Line() = default;
    virtual void attach(LineContext& context) = 0;
    // The adapter finished sending a code (5 bits, upper bits zero) at the current virtual time.
    virtual void transmit(uint8_t code) = 0;
    // The adapter's programmed speed: bits per second, data bits and stop bits of a character.
    virtual void configure(double baud, int dataBits, double stopBits) { (void)baud, (void)dataBits, (void)stopBits; }
    // The machine is going: a back end with threads of its own stops them here and touches the
    // context no more. Called on the machine thread before the context is destroyed.
    virtual void detach() {}
};

}  // namespace machine
