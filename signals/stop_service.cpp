#include "signals/stop_service.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace signals {
namespace {

// The requests to end, and the signals whose default would end the process without a word
// (and with the station's log unwritten); faults (SIGSEGV, SIGABRT, ...) are not among them.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ};

// Process-wide by nature (signal dispositions are): what the handler reads and writes.
std::atomic<int> firstSignal{0};
std::atomic<void (*)()> lastWordsToSay{nullptr};
// Set as a StopWatcher starts to go: from then on there is no run to stop in order.
std::atomic<bool> watcherGone{false};
int stopPipe[2] = {-1, -1};  // a byte at the first signal: wakes the watcher
std::once_flag caught;

// The run to tell, for the watcher; held while it is told.
std::mutex requestMutex;
std::function<void()> currentRequest;

extern "C" void onStopSignal(int sig) {
    int none = 0;
    // The first is kept, then watcherGone is read: the watcher's end sees the one it let through.
    if (!firstSignal.compare_exchange_strong(none, sig) || watcherGone.load()) endBySignal(sig);
    const int savedErrno = errno;
    const char byte = 1;
    (void)!::write(stopPipe[1], &byte, 1);
    errno = savedErrno;
}

// Tells the run, or, with none up to tell, ends the process: nothing runs that could stop in order.
void tellTheRun() {
    std::lock_guard lock(requestMutex);
    if (!currentRequest) endBySignal(firstSignal.load());
    currentRequest();
}

}  // namespace

sigset_t stopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : STOP_SIGNALS) sigaddset(&set, sig);
    return set;
}

void catchStopSignals() {
    std::call_once(caught, [] {
        if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) std::abort();
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no SA_RESTART: a wait in a system call ends for the signal
        for (int sig : STOP_SIGNALS) ::sigaction(sig, &action, nullptr);
        // A write to a pipe whose reader has gone is then a failed write, not the end.
        ::signal(SIGPIPE, SIG_IGN);
    });
}

int stopSignal() { return firstSignal.load(); }

void setLastWords(void (*lastWords)()) { lastWordsToSay.store(lastWords); }

void endBySignal(int signal) {
    if (auto lastWords = lastWordsToSay.exchange(nullptr)) lastWords();
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(signal, &byDefault, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);  // a signal whose default is not to end (none of ours) still ends
}

void endIfStopped() {
    if (const int signal = stopSignal()) endBySignal(signal);
}

struct StopWatcher::Thread {
    sigset_t previousMask{};
    int wakePipe[2] = {-1, -1};
    std::thread thread;

    void watch() {
        const sigset_t set = stopSignalSet();
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // the one thread that takes them
        bool told = false;
        for (;;) {
            pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {stopPipe[0], short(told ? 0 : POLLIN), 0}};
            if (::poll(fds, 2, -1) < 0) continue;  // EINTR: the handler ran here
            if (fds[0].revents) return;
            if (fds[1].revents && !told) {
                told = true;
                tellTheRun();
            }
        }
    }
};

StopWatcher::StopWatcher() : thread_(new Thread) {
    catchStopSignals();
    watcherGone.store(false);
    const sigset_t set = stopSignalSet();
    ::pthread_sigmask(SIG_BLOCK, &set, &thread_->previousMask);
    if (::pipe2(thread_->wakePipe, O_CLOEXEC) != 0) std::abort();
    thread_->thread = std::thread([this] { thread_->watch(); });
}

StopWatcher::~StopWatcher() {
    // From here a signal ends the process in its handler, on whichever thread takes it.
    watcherGone.store(true);
    const char byte = 1;
    (void)!::write(thread_->wakePipe[1], &byte, 1);
    thread_->thread.join();
    ::close(thread_->wakePipe[0]);
    ::close(thread_->wakePipe[1]);
    const sigset_t previousMask = thread_->previousMask;
    delete thread_;
    // One that the handler kept on the watcher's thread as it went was told to no one; one held
    // back in this thread meanwhile arrives with the mask and ends the process in the handler.
    endIfStopped();
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}

StopRequest::StopRequest(std::function<void()> askToStop) {
    std::lock_guard lock(requestMutex);
    currentRequest = std::move(askToStop);
}

StopRequest::~StopRequest() {
    std::lock_guard lock(requestMutex);
    currentRequest = nullptr;
}

}  // namespace signals
