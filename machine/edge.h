// The machine's one edge: everything an outside piece (a line back end, a front end, the script
// driver, the runner) may do with the machine. A line carries codes to the serial adapter and
// reports its state, a front end shows the screen, the notices and presses keys, a script drives
// time and stops the run, and whoever wants the printer's bytes takes them here. The machine
// itself writes nothing to the host but through its drives.
//
// Threads: post() may be called from any thread; a host thread (a key reader, a serial or
// socket reader) hands all its work to the machine that way and touches nothing else. Every
// other call is for the machine thread only, that is from work posted or scheduled with at(),
// from the host hook, or while the machine is not running.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "machine/scheduler.h"
#include "machine/screen.h"

namespace machine {

class Edge {
public:
    virtual ~Edge() = default;

    // --- Time and the run ---
    virtual void post(std::function<void()> fn) = 0;               // any thread: run fn at the next safe point
    virtual uint64_t nowNs() const = 0;                            // virtual time since boot
    virtual void at(uint64_t ns, std::function<void()> fn) = 0;    // run fn at virtual time ns
    // The same, called off when the returned Timer goes: for work on something that may go
    // before the machine does, or that is replaced.
    [[nodiscard]] virtual Timer schedule(uint64_t ns, std::function<void()> fn) = 0;
    virtual void requestStop() = 0;                                // end the run at the next safe point
    virtual bool stopRequested() const = 0;
    // Called about every `intervalMs` of wall-clock time while the machine runs in real time, and
    // each time before it sleeps until its next event or host work, so a front end can redraw;
    // null removes it. A machine that waits is not woken for it.
    virtual void setHostHook(std::function<void()> hook, int intervalMs) = 0;
    // Any thread: the host hook is called at once, whatever the machine does: while it runs at
    // its next safe point, while it waits without waking the program (which sleeps on to the
    // same time). For a front end whose own picture changed: a hint, a table, a notice, a resize.
    virtual void callHostHookSoon() = 0;

    // --- Keyboard ---
    virtual void scan(uint8_t code) = 0;                 // one make or break code reaches the keyboard controller
    virtual bool keyBufferFull() const = 0;              // the BIOS key buffer holds all the keys it can

    // --- Screen ---
    virtual ScreenSnapshot screen() const = 0;           // as the adapter shows it now

    // --- Line ---
    virtual void receive(uint8_t code) = 0;              // a whole code has arrived at the serial adapter

    // --- Notices ---
    // A notice for the operator: a line back end's (lost, back, waiting), a front end's, the
    // runner's or the machine's own (a drive folder that is full). Front ends show them.
    virtual void report(const std::string& message) = 0;
    // Only the latest notice is kept (the operator sees the latest); the count tells a new one
    // from a repeat of the same words.
    virtual uint64_t noticeCount() const = 0;            // notices reported since boot
    virtual std::string latestNotice() const = 0;        // empty before the first
    // Told of each notice as it is reported, for a front end that shows them as they come; null: none.
    virtual void onNotice(std::function<void(const std::string& message)> show) = 0;

    // --- Printer ---
    // Given each byte the printer takes, in order; null: printed bytes go nowhere.
    virtual void onPrinted(std::function<void(uint8_t byte)> take) = 0;

    // --- Codes sent ---
    // Told of each code the serial adapter has put on the line (shifted out), in order, for
    // whoever counts what went out (the paste's count); null: nobody is told.
    virtual void onSent(std::function<void(uint8_t code)> take) = 0;
};

}  // namespace machine
