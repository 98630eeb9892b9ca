// The one stop service of the suite's commands (the runner with every front end, and the native
// librarian): the first stop signal asks the run to stop in order, so that programs end and close
// their files; a second one ends the process at once, by that signal. A run that was stopped ends
// by the first signal's status (endIfStopped), so that whoever started the command sees why it
// ended. The stop signals are the requests to end (SIGINT, SIGTERM, SIGHUP) and the others whose
// default would end the process on the spot (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
// SIGXFSZ); faults are not. SIGPIPE is ignored: a write to a pipe whose reader has gone fails
// (EPIPE) and the run goes on. Signals are process-wide, and so is this service.
//
// A single-threaded command (the native librarian) only calls catchStopSignals() and looks at
// stopSignal() where it can stop; a wait in a system call ends for the signal (EINTR). A command
// with threads builds one StopWatcher first thing in main: the signals are then blocked in every
// thread but the watcher's, which tells the run through the function given to StopRequest.
#pragma once
#include <csignal>
#include <functional>

namespace signals {

// The stop signals, for a step that holds them off while it runs (sigprocmask).
sigset_t stopSignalSet();
// Catches the stop signals and ignores SIGPIPE from now on (again: nothing more happens).
void catchStopSignals();
// The first of them that came, 0 while none did.
int stopSignal();
// Run just before the process ends at once, from a signal handler, so it must be safe there:
// what must be given back on every way out (the terminal's mode). Once per process.
void setLastWords(void (*lastWords)());
// Ends the process by `signal` as its default action does, after the last words. The one place
// that does this: a second stop signal, a fault a front end catches, a stopped run's end.
[[noreturn]] void endBySignal(int signal);
// At the end of a command's main: when a stop signal stopped the run, ends by it.
void endIfStopped();

// The thread that takes the stop signals of a command with threads. Build it before any other
// thread: it blocks the signals in the building thread, so in every thread started after it.
// While no StopRequest is held (before the run is up, after it has ended), there is nothing to
// stop in order and the first signal ends the process at once.
class StopWatcher {
public:
    StopWatcher();
    // At once, whatever it was waiting for; the building thread's mask as it was. The run is
    // over: a stop signal that came ends the process by it now (endIfStopped), and one that
    // comes later ends it at once, so none is lost as the process ends.
    ~StopWatcher();
    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;

private:
    struct Thread;
    Thread* thread_;
};

// While held, the first stop signal calls `askToStop` (on the watcher's thread; it must only
// post or set a flag). Its end waits for a call under way. One at a time.
class StopRequest {
public:
    explicit StopRequest(std::function<void()> askToStop);
    ~StopRequest();
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;
};

}  // namespace signals
