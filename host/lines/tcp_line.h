// Two stations on one teleprinter line over TCP: `--line listen:[ADDRESS:]PORT` on one,
// `--line tcp:HOST:PORT` on the other. Each code is one byte on the connection, read no faster
// than the line carries it (the line driver's inbox). As on a shared teleprinter line, each
// station receives the other's codes, and the line's echo of its own codes one character time
// after it wrote them to the adapter. A line has two ends: while the listening side has its
// peer it refuses every further caller at once (the connection is reset), and the caller says
// the far station is busy and tries again every second, as when no one listens. A peer that
// goes is reported; the listening side waits for it to come back, the connecting side tries
// again every second; the echo goes on meanwhile, so the station keeps running.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "host/lines/line_driver.h"

namespace host::lines {

class TcpLine final : public LineDriver {
public:
    // The listening side binds now (127.0.0.1 unless an address is given), so that a port in
    // use is the operator's error at start. Port 0 takes any free port (see port()).
    static std::shared_ptr<TcpLine> listen(const std::string& address, uint16_t port, std::string& error);
    // The connecting side: connects in the background, and again whenever the peer goes.
    static std::shared_ptr<TcpLine> connect(const std::string& host, uint16_t port, std::string& error);

    uint16_t port() const { return port_; }  // the port it listens on or connects to

private:
    TcpLine(std::unique_ptr<LineTransport> transport, uint16_t port) : LineDriver(std::move(transport)), port_(port) {}
    const uint16_t port_;
};

}  // namespace host::lines
