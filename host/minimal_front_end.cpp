#include "host/minimal_front_end.h"

#include <pthread.h>

#include <ctime>
#include <iostream>
#include <string>

#include "host/screen_dump.h"

namespace host {

MinimalFrontEnd::MinimalFrontEnd() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    // Threads started later (the machine's, the line's) inherit the mask, so the signals wait
    // for the one thread below, which hands them to the machine as a stop request.
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
}

MinimalFrontEnd::~MinimalFrontEnd() {
    stop();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void MinimalFrontEnd::start(machine::Machine& pc) {
    pc_ = &pc;
    std::cerr << "zeltar: standard output is not a terminal, so the station runs without a "
                 "display; Ctrl+C stops the machine\n";
    waiter_ = std::thread([this, &pc] {
        timespec wait{0, 100'000'000};
        while (!stopping_) {
            if (sigtimedwait(&signals_, nullptr, &wait) > 0) pc.post([&pc] { pc.requestStop(); });
        }
    });
}

void MinimalFrontEnd::stop() {
    stopping_ = true;
    if (waiter_.joinable()) waiter_.join();
    if (!pc_) return;
    // With no display, the screen as the run left it is the operator's only view of what the
    // programs said.
    std::cout << host::screenText(pc_->screen()) << std::flush;
    pc_ = nullptr;
}

}  // namespace host
