// The front end of an interactive run whose standard output is not a terminal: no display and
// no keys, the machine paced in real time; SIGINT, SIGTERM or SIGHUP stop the run as they stop
// the terminal's (host/stop_signals.h). At the end it prints the screen's text, so what the
// programs said is not lost.
#pragma once
#include "host/front_end.h"
#include "host/run/stop_signals.h"

namespace host::run {

class MinimalFrontEnd final : public FrontEnd {
public:
    MinimalFrontEnd() = default;  // blocks the stop signals in the calling thread; build it before any other thread
    ~MinimalFrontEnd() override;
    void start(machine::Edge& edge) override;
    void stop() override;
    int endingSignal() const override { return signals_.endingSignal(); }

private:
    StopSignals signals_;
    machine::Edge* edge_ = nullptr;
};

}  // namespace host::run
