#include "host/run/stop_signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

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

// The waiter sleeps until a signal comes or stop() wakes it: it costs nothing meanwhile, and
// the run ends as soon as the machine has.
void StopSignals::start(machine::Edge& edge) {
    if (waiter_.joinable()) return;
    stopping_ = false;
    const int signalFd = ::signalfd(-1, &signals_, SFD_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC);
    waiter_ = std::thread([this, &edge, signalFd] {
        // Without the descriptors (none left), it looks every 100 ms instead.
        const int timeoutMs = signalFd < 0 || wakeFd_ < 0 ? 100 : -1;
        while (!stopping_) {
            pollfd fds[2] = {{signalFd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
            if (::poll(fds, 2, timeoutMs) < 0) continue;
            int sig = 0;
            if (signalFd < 0) {
                const timespec none{};
                sig = sigtimedwait(&signals_, nullptr, &none);
            } else if (fds[0].revents & POLLIN) {
                signalfd_siginfo info{};
                if (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) sig = int(info.ssi_signo);
            }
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
        if (signalFd >= 0) ::close(signalFd);
    });
}

void StopSignals::stop() {
    stopping_ = true;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (waiter_.joinable()) waiter_.join();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
}

}  // namespace host::run
