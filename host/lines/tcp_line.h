// Two stations on one teleprinter line over TCP: `--line listen:[ADDRESS:]PORT` on one,
// `--line tcp:HOST:PORT` on the other. Each code is one byte on the connection, read no faster
// than the line carries it (see LineInbox). As on a shared teleprinter line, each station
// receives the other's codes, and the line's echo of its own codes one character time after it
// wrote them to the adapter. A line has two ends: while the listening side has
// its peer it refuses every further caller at once (the connection is reset), and the caller
// says the far station is busy and tries again every second, as when no one listens. A peer
// that goes is reported; the listening side waits for it to come back, the connecting side tries
// again every second; the echo goes on meanwhile, so the station keeps running.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/lines/line_inbox.h"
#include "machine/line.h"
#include "machine/line_pacer.h"

namespace host::lines {

class TcpLine final : public machine::Line {
public:
    // The listening side binds now (127.0.0.1 unless an address is given), so that a port in
    // use is the operator's error at start. Port 0 takes any free port (see port()).
    static std::shared_ptr<TcpLine> listen(const std::string& address, uint16_t port, std::string& error);
    // The connecting side: connects in the background, and again whenever the peer goes.
    static std::shared_ptr<TcpLine> connect(const std::string& host, uint16_t port, std::string& error);
    ~TcpLine() override;

    void attach(machine::Edge& edge) override;
    void transmit(uint8_t code) override;
    void configure(const machine::LineFrame& frame) override;
    void detach() override;

    uint16_t port() const { return port_; }  // the port it listens on or connects to
    uint64_t characterNs() const { return pacer_->characterNs(); }

private:
    TcpLine(bool listening, std::string host, uint16_t port);
    void run();
    void serve();     // listening side
    void dial();      // connecting side
    bool connectOnce(std::string& why, int& tookMs, bool& resetByPeer);
    enum class PeerEnd { Stop, Gone, Busy };
    // Until the peer goes or stop. `connected` is reported once the connection is sure: at once,
    // or after `confirmMs` without a refusal or when the first code comes.
    PeerEnd readPeer(int fd, const std::string& connected, int confirmMs);
    void refuseCaller();  // listening side, while it has its peer
    void report(std::string message);
    bool waitWake(int timeoutMs);  // true when told to stop

    const bool listening_;
    const std::string host_;
    uint16_t port_;
    int listenFd_ = -1;
    std::mutex mutex_;  // guards peerFd_
    int peerFd_ = -1;
    // The line carries one code at a time: the peer's codes and our echoes queue behind each other.
    std::shared_ptr<machine::LinePacer> pacer_ = std::make_shared<machine::LinePacer>();  // machine thread only
    std::shared_ptr<LineInbox> inbox_;  // the peer's codes on their way, made at attach
    machine::Edge* edge_ = nullptr;
    std::thread thread_;
    int wakePipe_[2] = {-1, -1};
};

}  // namespace host::lines
