// The one line driver: a machine::Line over a transport (line_transport.h) that only moves codes.
// The driver owns the rest, the same for every line:
//   - the reader thread, which owns the transport: it waits on the transport's descriptors and
//     a wake-up pipe, with no time limit unless the transport has something due (an idle line
//     costs no wake-ups), and runs the machine's messages to the transport (toTransport) between
//     its waits;
//   - the inbox: the reader takes from the transport only what the inbox has room for (about a
//     second of codes), so a fast far end is held back by the kernel's flow control;
//   - the pacing: the line carries one code a character time, each handed to Edge::receive no
//     sooner than one character time after the one before;
//   - the echo in its time: the station's own code holds the line from the moment the program
//     writes it; its echo comes back when the adapter has sent it (or as the device's loop or the
//     transport says), before any far-end code still waiting, and a far-end code that would have
//     landed meanwhile lands after it;
//   - the notices, posted to the machine from the reader thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/lines/line_inbox.h"
#include "host/lines/line_trace.h"
#include "host/lines/line_transport.h"
#include "machine/line.h"

namespace host::lines {

class LineDriver final : public machine::Line, private LineSink {
public:
    explicit LineDriver(std::unique_ptr<LineTransport> transport);
    ~LineDriver() override;
    LineDriver(const LineDriver&) = delete;
    LineDriver& operator=(const LineDriver&) = delete;

    // machine::Line
    void attach(machine::Edge& edge) override;
    void transmitStarted(uint8_t code) override;
    void transmit(uint8_t code) override;
    void configure(const machine::LineFrame& frame) override;
    void detach() override;
    bool leadsOutside() const override { return transport_->hasReader(); }

    // Machine thread, before attach: every event of the line goes to `trace` too.
    void traceTo(std::shared_ptr<LineTrace> trace) { trace_ = std::move(trace); }
    // Machine thread: runs `fn` on the transport's thread (the reader's, or at once on a line
    // without one). Dropped when the line could not start or has stopped.
    void toTransport(std::function<void()> fn);
    // Machine thread: whether the line runs (attached, and its reader started).
    bool running() const { return edge_ != nullptr; }
    // Machine thread: a code the station wrote is still out with the transport, which has not
    // said yet whether it went (its echo, if it went, is on its way to the adapter first).
    bool ownCodeOnTheLine() const { return holding_ > 0; }
    uint64_t characterNs() const override { return characterNs_; }  // machine thread

private:
    // LineSink
    void received(const uint8_t* codes, std::size_t count, uint64_t tag) override;
    void echo(uint8_t code) override;
    void notice(std::string message) override;
    void toMachine(std::function<void()> fn) override;
    int wakeFd() const override { return wakePipe_[0]; }
    bool stopWanted() const override { return stopWanted_; }
    void report(const std::string& message) override;
    machine::Edge& edge() override { return *edge_; }
    void farCode(uint8_t code, uint64_t startNs) override;
    bool tracing() const override { return trace_ != nullptr; }
    void trace(const std::string& text) override;
    void traceAtMachine(const std::string& text);

    // --- The machine thread's pacing ---
    struct FarCode {
        uint8_t code;
        uint64_t wantedNs;  // not before
        bool fromInbox;
        uint64_t tag;
    };
    void holdTheLine();                   // the station has written a code
    void releaseTheLine();                // the transport has answered for one of the station's codes
    void ownCodeBack(uint8_t code);       // its echo, first in line
    void next();                          // puts the next code on its way, when the line is free
    void land(uint8_t code, bool far);    // the code reaches the adapter now

    void wake();
    void readLoop();     // reader thread
    void runMessages();  // reader thread

    const std::unique_ptr<LineTransport> transport_;
    machine::Edge* edge_ = nullptr;
    // Work posted to the machine holds this: a line destroyed before it runs is not touched.
    std::shared_ptr<LineDriver*> self_ = std::make_shared<LineDriver*>(this);
    LineInbox inbox_;

    // Machine thread.
    uint64_t characterNs_ = machine::LineFrame{}.characterNs();
    uint64_t lineFreeNs_ = 0;             // when the line can carry the next code
    int holding_ = 0;                     // the station's codes written and not yet answered for
    bool startedNotSent_ = false;         // the adapter is shifting a code out that holding_ counts
    std::deque<uint8_t> ownCodes_;        // echoes to hand over, before any far-end code
    std::deque<FarCode> farCodes_;        // the simulated far end's, in order
    std::optional<FarCode> nextFar_;      // the far-end code taken to go next
    machine::Timer landing_;              // the one code on its way
    bool landingIsFar_ = false;

    std::shared_ptr<LineTrace> trace_;
    // For the trace: the register the station's codes are written in (its own shifts and every
    // shift it reads back) and the one its receiver reads in.
    uint8_t writtenRegister_ = 0, heardRegister_ = 0;

    // The reader thread and its messages.
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
    std::atomic<bool> stopWanted_{false};
    std::mutex messagesMutex_;  // the machine's messages to the reader, handed across here
    std::deque<std::function<void()>> messages_;
};

}  // namespace host::lines
