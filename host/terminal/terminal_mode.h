// Puts the operator's terminal in raw mode on the alternate screen, asks for the kitty keyboard
// protocol's key reports and for bracketed pastes, saves the window title, and gives the terminal back exactly as it was on every way out: a
// normal end, a stop signal (SIGINT, SIGTERM, SIGQUIT, ...), a machine fault (unwinding or aborting), and
// process exit. SIGTSTP gives it back for a while: the process stops as a shell's job does, and
// after SIGCONT in the foreground the front end takes the terminal again and redraws all.
//
// The terminal is one per process, so the saved state is process-wide: the signal handlers and
// the atexit hook can reach nothing else.
#pragma once
#include <string>

#include "host/terminal/renderer.h"

namespace host::terminal {

class TerminalMode {
public:
    // Enters raw mode on `inFd` (when it is a terminal) and the alternate screen on `outFd`.
    // Returns false with `error` set when the terminal cannot be set.
    static bool enter(int inFd, int outFd, std::string& error);
    // Gives the terminal back; safe to call more than once and from a signal handler.
    static void restore();
    static bool active();
    // The first stop signal (0 when none came), as the stop service has it: it
    // only asks for an orderly stop; the runner ends by it at the end.
    static int terminationSignal();

    // The terminal's size now (80 x 25 when it cannot be asked).
    static TerminalSize size(int outFd);
    // True once after each SIGWINCH since the last call.
    static bool takeResized();
    // A descriptor that becomes readable at each SIGWINCH, for a thread that waits in poll() and
    // reads it empty (non-blocking); -1 before enter().
    static int resizeFd();

    // --- Suspending (the front end calls these from the machine thread) ---
    // SIGTSTP, or the operator's key for it, asks to suspend: true once for each request.
    static void requestSuspend();
    static bool takeSuspendRequest();
    // Gives the terminal back and stops the process as SIGTSTP does by default; returns when
    // the process has been continued. The terminal stays given back until takeBack().
    static void suspend();
    // Whether the terminal is set up for the front end now: false after suspend(), and after a
    // SIGCONT that follows a stop we did not see (SIGSTOP), since the shell may have reset it.
    static bool held();
    // Takes the terminal again when this process is in the foreground (raw mode, and the
    // alternate screen and key reports when they were given back); false when it is not yet.
    // The screen must then be drawn anew.
    static bool takeBack();
};

// The bytes that set the terminal up and give it back (for tests and the restore path): the
// window title is saved on the terminal's title stack and given back from it (a terminal without
// the stack is left with an empty title rather than ours), and pastes come bracketed.
inline constexpr const char* TERMINAL_ENTER = "\x1b[22;0t\x1b[?1049h\x1b[>27u\x1b[?2004h\x1b[?25l\x1b[2J";
inline constexpr const char* TERMINAL_LEAVE = "\x1b[?2004l\x1b[<u\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l\x1b]2;\x07\x1b[23;0t";

}  // namespace host::terminal
