#include "host/terminal_mode.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// Process-wide by nature (see the header): what restore() needs, readable from a signal handler.
struct SavedTerminal {
    std::atomic<bool> active{false};
    std::atomic<bool> resized{false};
    std::atomic<int> terminationSignal{0};
    bool haveTermios = false;
    int inFd = -1, outFd = -1;
    termios original{};
    bool atexitInstalled = false;
};
SavedTerminal saved;

// The signals that end the process, including a fault that escapes (abort, segmentation).
constexpr int RESTORING_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE};
// Of those, the requests to end: the first one only asks the machine to stop, so the programs
// unwind and close their files (the station's log keeps its last bytes); a second one, or any
// fault, gives the terminal back and ends the process at once.
constexpr int REQUEST_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

void writeAll(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0) return;
        text += n;
        left -= std::size_t(n);
    }
}

void restoreAndReraise(int sig) {
    TerminalMode::restore();
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void onSignal(int sig) {
    bool request = false;
    for (int r : REQUEST_SIGNALS) request = request || r == sig;
    int none = 0;
    if (request && saved.terminationSignal.compare_exchange_strong(none, sig)) return;
    restoreAndReraise(sig);
}

void noteResize(int) {
    saved.resized.store(true);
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
        termios raw = saved.original;
        ::cfmakeraw(&raw);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        if (::tcsetattr(inFd, TCSAFLUSH, &raw) != 0) {
            error = std::string("cannot put the terminal in raw mode: ") + std::strerror(errno);
            return false;
        }
        saved.haveTermios = true;
    }
    saved.active.store(true);

    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onSignal;
    for (int sig : RESTORING_SIGNALS) ::sigaction(sig, &action, nullptr);
    struct sigaction resize {};
    sigemptyset(&resize.sa_mask);
    resize.sa_handler = noteResize;
    resize.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &resize, nullptr);
    if (!saved.atexitInstalled) {
        std::atexit(TerminalMode::restore);
        saved.atexitInstalled = true;
    }
    writeAll(outFd, TERMINAL_ENTER);
    return true;
}

void TerminalMode::restore() {
    // exchange() makes a second caller (a signal during a normal restore) do nothing.
    if (!saved.active.exchange(false)) return;
    writeAll(saved.outFd, TERMINAL_LEAVE);
    if (saved.haveTermios) ::tcsetattr(saved.inFd, TCSAFLUSH, &saved.original);
    for (int sig : RESTORING_SIGNALS) std::signal(sig, SIG_DFL);
    std::signal(SIGWINCH, SIG_DFL);
}

int TerminalMode::terminationSignal() {
    return saved.terminationSignal.load();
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

}  // namespace host
