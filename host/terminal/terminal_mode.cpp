#include "host/terminal/terminal_mode.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "signals/stop_service.h"

namespace host::terminal {
namespace {

// Process-wide by nature (see the header): what restore() needs, readable from a signal handler.
struct SavedTerminal {
    std::atomic<bool> active{false};
    std::atomic<bool> resized{false};
    int resizePipe[2] = {-1, -1};  // written at each SIGWINCH, read by whoever waits for it
    // While active: raw mode set, and the alternate screen with the key reports entered.
    std::atomic<bool> rawSet{false}, screenTaken{false};
    std::atomic<bool> suspendAsked{false};
    bool stopSignalsHandled = false;  // SIGTSTP was not ignored when we started
    bool haveTermios = false;
    int inFd = -1, outFd = -1;
    termios original{};
    bool atexitInstalled = false;
};
SavedTerminal saved;

// The signals that end the process at once: a fault that escapes (abort, segmentation). The stop
// signals (SIGINT, SIGTERM, SIGQUIT, ...) are the stop service's: the first only asks the machine
// to stop, a second one gives the terminal back (its last words) and ends.
constexpr int RESTORING_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE};

void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= std::size_t(n);
    }
}

void onSignal(int sig) {
    TerminalMode::restore();
    signals::endBySignal(sig);
}

void noteResize(int) {
    saved.resized.store(true);
    const int savedErrno = errno;
    const char wake = 1;
    (void)!::write(saved.resizePipe[1], &wake, 1);  // full: a wake-up is waiting already
    errno = savedErrno;
}

void noteSuspendRequest(int) {
    saved.suspendAsked.store(true);
}

// A stop we did not see (SIGSTOP) may have let the shell reset the terminal's mode.
void noteContinued(int) {
    saved.rawSet.store(false);
}

void installStopHandlers() {
    struct sigaction current {};
    ::sigaction(SIGTSTP, nullptr, &current);
    // A process started with SIGTSTP ignored (no job control) keeps it ignored.
    saved.stopSignalsHandled = current.sa_handler != SIG_IGN;
    if (!saved.stopSignalsHandled) return;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    action.sa_handler = noteSuspendRequest;
    ::sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = noteContinued;
    ::sigaction(SIGCONT, &action, nullptr);
}

bool setRaw() {
    if (!saved.haveTermios) return true;
    termios raw = saved.original;
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return ::tcsetattr(saved.inFd, TCSAFLUSH, &raw) == 0;
}

// Gives the terminal back as it was before enter(): safe in a signal handler. Once given back
// (suspended) there is nothing more to give, and touching the terminal from the background would
// stop the process (SIGTTOU).
void giveBack() {
    if (!saved.screenTaken.exchange(false)) return;
    writeAll(saved.outFd, TERMINAL_LEAVE);
    saved.rawSet.store(false);
    if (saved.haveTermios) ::tcsetattr(saved.inFd, TCSAFLUSH, &saved.original);
}

bool inForeground() {
    const pid_t group = ::tcgetpgrp(saved.outFd);
    return group < 0 || group == ::getpgrp();  // not our controlling terminal: nobody else has it
}

}  // namespace

bool TerminalMode::enter(int inFd, int outFd, std::string& error) {
    if (saved.active.load()) return true;
    saved.inFd = inFd;
    saved.outFd = outFd;
    saved.haveTermios = false;
    if (::isatty(inFd)) {
        if (::tcgetattr(inFd, &saved.original) != 0) {
            error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
            return false;
        }
        saved.haveTermios = true;
        if (!setRaw()) {
            error = std::string("cannot put the terminal in raw mode: ") + std::strerror(errno);
            saved.haveTermios = false;
            return false;
        }
    }
    saved.rawSet.store(true);
    saved.active.store(true);

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onSignal;
    for (int sig : RESTORING_SIGNALS) ::sigaction(sig, &action, nullptr);
    signals::catchStopSignals();
    signals::setLastWords(TerminalMode::restore);
    if (saved.resizePipe[0] < 0 && ::pipe2(saved.resizePipe, O_CLOEXEC | O_NONBLOCK) != 0)
        saved.resizePipe[0] = saved.resizePipe[1] = -1;
    struct sigaction resize {};
    sigemptyset(&resize.sa_mask);
    resize.sa_handler = noteResize;
    resize.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &resize, nullptr);
    installStopHandlers();
    if (!saved.atexitInstalled) {
        std::atexit(TerminalMode::restore);
        saved.atexitInstalled = true;
    }
    writeAll(outFd, TERMINAL_ENTER);
    saved.screenTaken.store(true);
    return true;
}

void TerminalMode::restore() {
    // exchange() makes a second caller (a signal during a normal restore) do nothing.
    if (!saved.active.exchange(false)) return;
    giveBack();
    for (int sig : RESTORING_SIGNALS) std::signal(sig, SIG_DFL);
    std::signal(SIGWINCH, SIG_DFL);
    if (saved.stopSignalsHandled) {
        std::signal(SIGTSTP, SIG_DFL);
        std::signal(SIGCONT, SIG_DFL);
    }
    saved.suspendAsked.store(false);
}

void TerminalMode::requestSuspend() {
    saved.suspendAsked.store(true);
}

bool TerminalMode::takeSuspendRequest() {
    return saved.suspendAsked.exchange(false);
}

void TerminalMode::suspend() {
    if (!saved.active.load()) return;
    giveBack();
    // Stop as the default action would: the shell sees its job stopped, and `fg` continues it
    // here. (A process group that no shell controls is not stopped: it goes on at once.)
    struct sigaction ours {}, byDefault {};
    sigemptyset(&byDefault.sa_mask);
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &byDefault, &ours);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    sigset_t before;
    ::pthread_sigmask(SIG_UNBLOCK, &stop, &before);
    ::raise(SIGTSTP);
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGTSTP, &ours, nullptr);
}

bool TerminalMode::held() {
    return saved.rawSet.load() && saved.screenTaken.load();
}

bool TerminalMode::takeBack() {
    if (!saved.active.load()) return false;
    if (held()) return true;
    // In the background, setting the terminal would stop the process again (SIGTTOU).
    if (!inForeground()) return false;
    if (!setRaw()) return false;
    saved.rawSet.store(true);
    if (!saved.screenTaken.exchange(true)) writeAll(saved.outFd, TERMINAL_ENTER);
    return true;
}

int TerminalMode::terminationSignal() {
    return signals::stopSignal();
}

bool TerminalMode::active() {
    return saved.active.load();
}

TerminalSize TerminalMode::size(int outFd) {
    winsize ws{};
    if (::ioctl(outFd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {machine::SCREEN_COLUMNS, machine::SCREEN_ROWS};
    return {ws.ws_col, ws.ws_row};
}

bool TerminalMode::takeResized() {
    return saved.resized.exchange(false);
}

int TerminalMode::resizeFd() {
    return saved.resizePipe[0];
}

}  // namespace host::terminal
