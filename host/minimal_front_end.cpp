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

void MinimalFrontEnd::start(machine::Edge& edge) {
    edge_ = &edge;
    std::cerr << "zeltar: standard output is not a terminal, so the station runs without a "
                 "display; Ctrl+C stops the machine\n";
    waiter_ = std::thread([this, &edge] {
        timespec wait{0, 100'000'000};
        while (!stopping_) {
            if (sigtimedwait(&signals_, nullptr, &wait) > 0) edge.post([&edge] { edge.requestStop(); });
        }
    });
}

void MinimalFrontEnd::stop() {
    stopping_ = true;
    if (waiter_.joinable()) waiter_.join();
    if (!edge_) return;
    // With no display, the screen as the run left it is the operator's only view of what the
    // programs said.
    std::cout << host::screenText(edge_->screen()) << std::flush;
    edge_ = nullptr;
}

}  // namespace host
