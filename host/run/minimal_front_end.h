// The front end of an interactive run whose standard output is not a terminal: no display and
// no keys, the machine paced in real time; SIGINT, SIGTERM or SIGHUP stop the run as they stop
// every run (signals/stop_service.h). At the end it prints the screen's text, so what the
// programs said is not lost.
#pragma once
#include "host/front_end.h"

namespace host::run {

class MinimalFrontEnd final : public FrontEnd {
public:
    MinimalFrontEnd() = default;
    ~MinimalFrontEnd() override;
    void start(machine::Edge& edge) override;
    void stop() override;

private:
    machine::Edge* edge_ = nullptr;
};

}  // namespace host::run
