// Puts the operator's terminal in raw mode on the alternate screen, asks for the kitty keyboard
// protocol's key reports, and gives the terminal back exactly as it was on every way out: a
// normal end, SIGINT, SIGTERM, SIGHUP, SIGQUIT, a machine fault (unwinding or aborting), and
// process exit.
//
// The terminal is one per process, so the saved state is process-wide: the signal handlers and
// the atexit hook can reach nothing else.
#pragma once
#include <string>

#include "host/terminal_renderer.h"

namespace host {

class TerminalMode {
public:
    // Enters raw mode on `inFd` (when it is a terminal) and the alternate screen on `outFd`.
    // Returns false with `error` set when the terminal cannot be set.
    static bool enter(int inFd, int outFd, std::string& error);
    // Gives the terminal back; safe to call more than once and from a signal handler.
    static void restore();
    static bool active();
    // The first SIGINT, SIGTERM or SIGHUP since enter() (0 when none came): it only asks for an
    // orderly stop; the front end stops the machine and the runner re-raises it at the end.
    static int terminationSignal();

    // The terminal's size now (80 x 25 when it cannot be asked).
    static TerminalSize size(int outFd);
    // True once after each SIGWINCH since the last call.
    static bool takeResized();
};

// The bytes that set the terminal up and give it back (for tests and the restore path).
inline constexpr const char* TERMINAL_ENTER = "\x1b[?1049h\x1b[>27u\x1b[?25l\x1b[2J";
inline constexpr const char* TERMINAL_LEAVE = "\x1b[<u\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l";

}  // namespace host
