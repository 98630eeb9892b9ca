// What a line's transport does and what it may ask of the line driver. A transport only moves
// codes: the simulated far end, a serial device, a TCP peer or an i-Telex call. The driver
// (line_driver.h) owns everything else: the reader thread and its wake-up, the inbox of codes on
// their way, the pacing of one code a character time, the echo and the notices.
//
// Threads: one thread owns a transport. For a transport with descriptors that is the driver's
// reader thread, which waits (poll, no time limit unless the transport sets one) on the
// descriptors the transport names and runs what the machine's side has asked of the transport
// (a code to send, a far-end code printed, the stop) as messages between its waits; an idle line
// costs no wake-ups. A transport with no descriptors (the simulated line) has no reader and is
// the machine thread's. Only start() comes before that, on the machine thread, before the reader
// exists. So a transport needs no lock and never asks which thread it is on.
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

// The driver, as its transport sees it. Every call but report() and edge() comes from the
// transport's own thread.
class LineSink {
public:
    virtual ~LineSink() = default;
    // Far-end codes read (the upper bits are not the line's), at most the room the driver gave.
    // `tag` comes back with printed() when each has reached the adapter.
    virtual void received(const uint8_t* codes, std::size_t count, uint64_t tag = 0) = 0;
    // The station's own code comes back to its receiver now, as the loop echoes it.
    virtual void echo(uint8_t code) = 0;
    // A notice for the operator.
    virtual void notice(std::string message) = 0;
    // Runs `fn` on the machine thread (dropped when the line is gone).
    virtual void toMachine(std::function<void()> fn) = 0;
    // Readable when the reader has something to do (a message, the stop): for waits inside the
    // transport, such as a connection being made.
    virtual int wakeFd() const = 0;
    // Whether the line is told to stop: a wait inside the transport gives up then.
    virtual bool stopWanted() const = 0;
    virtual uint64_t characterNs() const = 0;  // the line's character time
    // The line's trace (line_trace.h), when one is kept: an event in words.
    virtual bool tracing() const = 0;
    virtual void trace(const std::string& text) = 0;

    // Only from start(), on the machine thread: a notice said at once.
    virtual void report(const std::string& message) = 0;
    // Only for a transport without a reader, whose thread is the machine's: the clock, and a
    // far-end code the far end starts at `startNs`, complete one character time later.
    virtual machine::Edge& edge() = 0;
    virtual void farCode(uint8_t code, uint64_t startNs) = 0;
};

class LineTransport {
public:
    virtual ~LineTransport() = default;

    // How the station hears its own codes: the driver echoes each when the adapter has sent it
    // (a loop of our own), the device's loop echoes them, the transport says when (a connection
    // that holds codes for a far end that is behind), or nothing comes back (no line at all).
    enum class Echo { WhenSent, ByDevice, ByTransport, Never };
    virtual Echo echo() const { return Echo::WhenSent; }
    // A real device takes each code when the program writes it to the adapter: its own wire time
    // and its loop's echo pace the rest.
    virtual bool writesAtStart() const { return false; }
    // False for a transport with no descriptors (the simulated line): no reader thread.
    virtual bool hasReader() const { return true; }

    // Machine thread, before the reader starts: the line is attached.
    virtual void start(LineSink& sink) = 0;

    // The transport's thread from here on.
    virtual void send(uint8_t code) = 0;  // the station's code, 5 bits
    virtual void configure(const machine::LineFrame& frame) { (void)frame; }
    virtual void printed(uint64_t tag) { (void)tag; }  // a far-end code has reached the adapter
    virtual void stopping() {}                          // the machine goes; the reader still runs
    // `room`: how many codes may be read now; at 0 the transport leaves its input unread (the
    // kernel's flow control holds the far end back).
    virtual void prepare(LineWait& wait, std::size_t room) { (void)wait, (void)room; }
    virtual void service(const LineWait& wait, std::size_t room) { (void)wait, (void)room; }
    virtual void finish() {}  // the reader's last call: close what is open
};

}  // namespace host::lines
