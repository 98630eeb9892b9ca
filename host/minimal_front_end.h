// The front end of an interactive run whose standard output is not a terminal: no display and
// no keys, the machine paced in real time; Ctrl+C, SIGTERM or SIGHUP stop the run cleanly.
// At the end it prints the screen's text, so what the programs said is not lost.
#pragma once
#include <atomic>
#include <csignal>
#include <thread>

#include "host/front_end.h"

namespace host {

class MinimalFrontEnd final : public FrontEnd {
public:
    MinimalFrontEnd();  // blocks the stop signals in the calling thread; build it before any other thread
    ~MinimalFrontEnd() override;
    void start(machine::Edge& edge) override;
    void stop() override;

private:
    sigset_t signals_{};
    sigset_t previousMask_{};
    std::atomic<bool> stopping_{false};
    std::thread waiter_;
    machine::Edge* edge_ = nullptr;
};

}  // namespace host
