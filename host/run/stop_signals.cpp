#include "host/run/stop_signals.h"

#include <pthread.h>

#include <ctime>

namespace host::run {

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
}

StopSignals::~StopSignals() {
    stop();
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

void StopSignals::start(machine::Edge& edge) {
    if (waiter_.joinable()) return;
    stopping_ = false;
    waiter_ = std::thread([this, &edge] {
        const timespec wait{0, 100'000'000};
        while (!stopping_) {
            const int sig = sigtimedwait(&signals_, nullptr, &wait);
            if (sig <= 0) continue;
            int none = 0;
            if (signal_.compare_exchange_strong(none, sig)) {
                edge.post([&edge] { edge.requestStop(); });
                continue;
            }
            // The second: end now, by the signal, as its default does.
            std::signal(sig, SIG_DFL);
            sigset_t only;
            sigemptyset(&only);
            sigaddset(&only, sig);
            pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
            std::raise(sig);
        }
    });
}

void StopSignals::stop() {
    stopping_ = true;
    if (waiter_.joinable()) waiter_.join();
}

}  // namespace host::run
