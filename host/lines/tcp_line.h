// Two stations on one teleprinter line over TCP: `--line listen:[ADDRESS:]PORT` on one,
// `--line tcp:HOST:PORT` on the other. Each code is one byte on the connection, read no faster
// than the line carries it (the line driver's inbox). As on a shared teleprinter line, each
// station receives the other's codes, and the line's echo of its own codes one character time
// after it wrote them to the adapter. A line has two ends: while the listening side has its
// peer it refuses every further caller at once (the connection is reset), and the caller says
// the far station is busy and tries again every second, as when no one listens. A peer that
// goes is reported; the listening side waits for it to come back, the connecting side tries
// again every second; the echo goes on meanwhile, so the station keeps running.
//
// No code is dropped: each goes into the line's outbox, bounded, and the station's receiver
// hears it (its echo) when the connection has taken it. A far end that stops reading fills the
// kernel's small buffers and then holds the station back, which waits for its echo as it would
// for a slow line; after `Timings::stall` without a byte taken the line says the far end is not
// reading and drops the connection (a listening station then waits for the next).
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "host/lines/opened_line.h"

namespace host::lines {

struct TcpLineTimings {
    std::chrono::milliseconds stall{30'000};  // codes waiting and none taken: the far end is not reading
};

class TcpLine {
public:
    // The listening side binds now (127.0.0.1 unless an address is given), so that a port in
    // use is the operator's error at start. Port 0 takes any free port (the opened line's port).
    static OpenedLine listen(const std::string& address, uint16_t port, std::string& error, TcpLineTimings timings = {});
    // The connecting side: connects in the background, and again whenever the peer goes.
    static OpenedLine connect(const std::string& host, uint16_t port, std::string& error, TcpLineTimings timings = {});
};

}  // namespace host::lines
