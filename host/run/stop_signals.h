// The stop signals of a run without the terminal (the display-less run and --headless): the
// first SIGINT, SIGTERM or SIGHUP asks the machine to stop, so the programs end in order (the
// station's log keeps its last bytes), and is kept so that zeltar then ends by that signal, as
// with the terminal; a second one ends the process at once. Nothing is shown and no key is read.
//
// The signals are blocked in the thread that builds this (and so in every thread started after
// it) and taken by one waiting thread, which hands them to the machine.
#pragma once
#include <atomic>
#include <csignal>
#include <thread>

#include "host/front_end.h"

namespace host::run {

class StopSignals final : public FrontEnd {
public:
    StopSignals();  // build it before any other thread
    ~StopSignals() override;  // the signals as they were
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    void start(machine::Edge& edge) override;
    void stop() override;
    int endingSignal() const override { return signal_; }

private:
    sigset_t signals_{};
    sigset_t previousMask_{};
    std::atomic<bool> stopping_{false};
    std::atomic<int> signal_{0};
    std::thread waiter_;
    int wakeFd_ = -1;  // stop() wakes the waiter through it
};

}  // namespace host::run
