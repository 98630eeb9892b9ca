#include "apps/zeltar/minimal_front_end.h"

#include <pthread.h>

#include <ctime>
#include <iostream>
#include <string>

#include "host/screen_dump.h"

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
    pc_ = &pc;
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
    if (!pc_) return;
    // With no display, the screen as the run left it is the operator's only view of what the
    // programs said: its lines up to the last one with text, trailing blanks trimmed.
    std::string dump = host::screenDump(pc_->screen()), shown;
    std::size_t start = 0, lastText = 0;
    while (start < dump.size()) {
        std::size_t end = dump.find('\n', start);
        std::string line = dump.substr(start, end - start);
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line + '\n';
        if (!line.empty()) lastText = shown.size();
        start = end + 1;
    }
    std::cout << shown.substr(0, lastText) << std::flush;
    pc_ = nullptr;
}

}  // namespace zeltar
