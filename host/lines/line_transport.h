// What a line's transport does and what it may ask of the line driver. A transport only moves
// codes: the simulated far end, a serial device, a TCP peer or an i-Telex call. The driver
// (line_driver.h) owns everything else: the reader thread and its wake-up, the inbox of codes on
// their way, the pacing of one code a character time, the echo and the notices.
//
// Threads: "machine" calls come on the machine thread, "reader" calls on the driver's reader
// thread, which waits (poll, no time limit unless the transport sets one) on the descriptors the
// transport names; an idle line costs no wake-ups.
#pragma once
#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/edge.h"
#include "machine/line.h"

namespace host::lines {

// What the reader thread waits on next: the transport's descriptors and at most how long.
struct LineWait {
    std::vector<pollfd> fds;
    int timeoutMs = -1;  // -1: until a descriptor is ready
    // Adds `fd` (ignored when negative) and returns its index, for revents() after the wait.
    std::size_t add(int fd, short events) {
        fds.push_back({fd, events, 0});
        return fds.size() - 1;
    }
    short revents(std::size_t index) const { return index < fds.size() ? fds[index].revents : 0; }
    // Wakes at most `ms` from now (the earlier of this and any limit set before).
    void within(int ms) {
        if (ms < 0) ms = 0;
        if (timeoutMs < 0 || ms < timeoutMs) timeoutMs = ms;
    }
};

// The driver, as its transport sees it.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Reader: far-end codes read (the upper bits are not the line's), at most room() of them as
    // the driver said. `tag` comes back with printed() when each has reached the adapter.
    virtual void received(const uint8_t* codes, std::size_t count, uint64_t tag = 0) = 0;
    // Machine: a far-end code the far end starts at `startNs`, complete one character time later.
    virtual void farCode(uint8_t code, uint64_t startNs) = 0;
    // Machine: our own code comes back to the station's receiver now, as the loop echoes it.
    virtual void echo(uint8_t code) = 0;
    // Machine: a notice for the operator now. Any thread: notice() posts it.
    virtual void report(const std::string& message) = 0;
    virtual void notice(std::string message) = 0;
    // Any thread: run `fn` on the machine thread (dropped when the line is gone).
    virtual void toMachine(std::function<void()> fn) = 0;
    // Any thread: the reader thread asks the transport for its wait again.
    virtual void wake() = 0;
    // Readable when the driver is told to stop (or woken): for waits inside the transport.
    virtual int wakeFd() const = 0;
    virtual machine::Edge& edge() = 0;  // machine: the clock, for a far end that plays at times
    virtual uint64_t characterNs() const = 0;  // machine: the line's character time
};

class LineTransport {
public:
    virtual ~LineTransport() = default;

    // How the station hears its own codes: the driver echoes each when the adapter has sent it
    // (a loop of our own), the device's loop echoes them, or the transport says when (a call
    // that holds codes for a slow far end).
    enum class Echo { WhenSent, ByDevice, ByTransport };
    virtual Echo echo() const { return Echo::WhenSent; }
    // A real device takes each code when the program writes it to the adapter: its own wire time
    // and its loop's echo pace the rest.
    virtual bool writesAtStart() const { return false; }
    // False for a transport with no descriptors (the simulated line): no reader thread.
    virtual bool hasReader() const { return true; }

    // Machine thread.
    virtual void start(LineSink& sink) = 0;  // attached; the reader thread starts after this
    virtual void send(uint8_t code) = 0;     // the station's code, 5 bits
    virtual void configure(const machine::LineFrame& frame) { (void)frame; }
    virtual void printed(uint64_t tag) { (void)tag; }  // a far-end code has reached the adapter
    virtual void stopping() {}                          // the machine goes; the reader still runs
    virtual std::string callKeyAction() const { return {}; }
    virtual void pressCallKey() {}

    // Reader thread. `room`: how many codes may be read now; at 0 the transport leaves its
    // input unread (the kernel's flow control holds the far end back).
    virtual void prepare(LineWait& wait, std::size_t room) { (void)wait, (void)room; }
    virtual void service(const LineWait& wait, std::size_t room) { (void)wait, (void)room; }
    virtual void finish() {}  // the reader's last call: close what is open
};

}  // namespace host::lines
