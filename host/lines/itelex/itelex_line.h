// The station on the i-Telex network: `--line itelex:HOST[:PORT][/EXT]` calls a station (port
// 134 unless given), `--line itelex-listen:[ADDRESS:]PORT` answers calls (on 127.0.0.1 unless
// an address is given). The codes travel as raw 5-bit codes in i-Telex packets (see
// itelex_call.h), so the Cyrillic register passes unchanged.
//
// As on a teleprinter loop, every code the station sends comes back to its own receiver one
// character time after it was written (when the adapter has shifted it out), and the far end's
// codes reach the adapter one character time apart. The connection is read only as fast as the
// adapter takes its codes. One call at a time: a second caller is rejected as busy ("occ").
// The caller calls once at start and again when the operator presses the call key; the
// answering side waits for the next call after each one.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/call_key.h"
#include "host/lines/itelex/itelex_call.h"
#include "machine/line.h"

namespace host::itelex {

inline constexpr uint16_t ITELEX_DEFAULT_PORT = 134;

class ItelexLine final : public machine::Line, public CallKey, public std::enable_shared_from_this<ItelexLine> {
public:
    // Binds now, so that a port in use is the operator's error at start. Port 0 takes any free
    // port (see port()).
    static std::shared_ptr<ItelexLine> listen(const std::string& address, uint16_t port, std::string& error);
    // `extension`: "" for none, or one or two digits.
    static std::shared_ptr<ItelexLine> call(const std::string& host, uint16_t port, const std::string& extension,
                                            std::string& error);
    ~ItelexLine() override;

    void attach(machine::Edge& edge) override;
    void transmit(uint8_t code) override;
    void configure(const machine::LineFrame& frame) override;
    void detach() override;

    std::string callKeyAction() const override;
    void pressCallKey() override;

    uint16_t port() const { return port_; }
    uint64_t characterNs() const { return characterNs_; }

private:
    ItelexLine(bool listening, std::string host, uint16_t port, uint8_t extension);

    // Machine thread.
    void connected(uint64_t connection, const std::string& who);
    void bytesArrived(uint64_t connection, const std::string& bytes);
    void closed(uint64_t connection);
    void dialFailed(const std::string& why);
    void secondCallRefused(const std::string& who);
    void secondPassed(uint64_t connection);
    void apply(itelex::Call::Output& out);
    void tell(const itelex::Call::Event& event, std::size_t unsent);
    void report(const std::string& message);
    bool callUp() const { return call_ && call_->state() != itelex::Call::State::Ended; }
    void deliver(uint8_t code, bool fromFarEnd);
    void deliverNext();
    void scheduleDelivery();  // deliverNext() when the line is free
    void openInput();
    void wake();
    template <class Fn> void postToMachine(Fn fn);

    // Connection thread.
    void run();
    bool flushOut(std::string& pending);  // false when the connection broke
    void dropPeer();
    bool peerHungUpWithNothingLeft() const;  // reader thread: the peer closed and sent nothing unread
    void lingerClose(int fd);
    void readPeer();

    const bool listening_;
    const std::string host_;
    uint16_t port_;
    const uint8_t extension_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    std::thread thread_;
    machine::Edge* edge_ = nullptr;

    // Machine thread only.
    std::optional<itelex::Call> call_;
    uint64_t callConnection_ = 0;  // the connection call_ belongs to
    std::string farEnd_;           // who is at the other end, for the operator
    bool dialing_ = false;
    uint64_t characterNs_ = machine::LineFrame{}.characterNs();
    struct Arrival {
        uint8_t code;
        bool fromFarEnd;
        uint64_t connection;
    };
    std::deque<Arrival> arrivals_;  // codes on their way to the adapter
    std::size_t farCodesQueued_ = 0;
    uint64_t lineFreeNs_ = 0;       // when the line can carry the next code
    machine::Timer delivery_;       // the next code's arrival at the adapter
    bool inputWaitsForRoom_ = false;

    // Shared between the threads.
    std::mutex mutex_;
    std::string outbox_;            // bytes for connection outboxConnection_
    uint64_t outboxConnection_ = 0;
    uint64_t hangUpConnection_ = 0; // close this connection once its bytes are out
    bool dialWanted_ = false;
    bool stopWanted_ = false;
    std::atomic<bool> inputRoom_{true};  // the machine takes another chunk of the connection

    // Connection thread only.
    int peerFd_ = -1;
    uint64_t connection_ = 0;
    struct Lingering {
        int fd;
        std::chrono::steady_clock::time_point until;
    };
    std::deque<Lingering> lingering_;  // closed on our side, read out so that the last bytes arrive
};

}  // namespace host::itelex
