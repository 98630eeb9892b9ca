// The one line driver: a machine::Line over a transport (line_transport.h) that only moves codes.
// The driver owns the rest, the same for every line:
//   - the reader thread, which waits on the transport's descriptors and a wake-up pipe, with no
//     time limit unless the transport has something due (an idle line costs no wake-ups);
//   - the inbox: the reader takes from the transport only what the inbox has room for (about a
//     second of codes), so a fast far end is held back by the kernel's flow control;
//   - the pacing: the line carries one code a character time, far-end codes and our own echoes
//     queued behind each other, each handed to Edge::receive no sooner than one character time
//     after the one before;
//   - the echo: our own codes come back when the adapter has sent them, or as the device's loop
//     or the transport says;
//   - the notices, posted to the machine from the reader thread.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/lines/line_inbox.h"
#include "host/lines/line_transport.h"
#include "machine/line.h"

namespace host::lines {

class LineDriver : public machine::Line, private LineSink {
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

    uint64_t characterNs() const override { return characterNs_; }  // machine thread

protected:
    LineTransport& transport() { return *transport_; }
    const LineTransport& transport() const { return *transport_; }

private:
    // LineSink
    void received(const uint8_t* codes, std::size_t count, uint64_t tag) override;
    void farCode(uint8_t code, uint64_t startNs) override;
    void echo(uint8_t code) override;
    void report(const std::string& message) override;
    void notice(std::string message) override;
    void toMachine(std::function<void()> fn) override;
    void wake() override;
    int wakeFd() const override { return wakePipe_[0]; }
    machine::Edge& edge() override { return *edge_; }

    // Machine thread: `code` reaches the adapter at `wantedNs` or one character time after the
    // code before it, whichever is later.
    void arrive(uint8_t code, uint64_t wantedNs, bool fromInbox, uint64_t tag);
    void deliverNext();  // the inbox's next code, when the one before it has arrived
    void readLoop();     // reader thread

    const std::unique_ptr<LineTransport> transport_;
    machine::Edge* edge_ = nullptr;
    // Work posted to the machine holds this: a line destroyed before it runs is not touched.
    std::shared_ptr<LineDriver*> self_ = std::make_shared<LineDriver*>(this);
    LineInbox inbox_;
    uint64_t characterNs_ = machine::LineFrame{}.characterNs();  // machine thread
    uint64_t lineFreeNs_ = 0;  // machine thread: when the line can carry the next code
    std::deque<machine::Timer> arrivals_;  // machine thread: codes on their way, the soonest first
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
    std::mutex stopMutex_;
    bool stopWanted_ = false;
};

}  // namespace host::lines
