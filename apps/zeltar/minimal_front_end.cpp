#include "apps/zeltar/minimal_front_end.h"

#include <pthread.h>

#include <ctime>
#include <iostream>

namespace zeltar {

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
    std::cerr << "zeltar: running without a display (no terminal front end in this build); "
                 "Ctrl+C stops the machine\n";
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
}

}  // namespace zeltar
