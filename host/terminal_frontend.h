// The terminal front end: shows the machine's screen on the operator's terminal and types the
// terminal's keys on the ZELTAR keyboard. A reader thread parses the key bytes and posts scan
// codes to the machine; the machine thread calls frame() from its host hook to redraw.
//
// Keys for the host itself: Ctrl+\ (or Ctrl+C twice within a second) stops the machine; F12 or
// Ctrl+] presses and releases both Shift keys (the console driver's encoding switch) on
// terminals that do not report the Shift keys on their own; F11 ends the line's call or calls
// again, on a line that makes calls.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/key_parser.h"
#include "machine/screen.h"
#include "host/terminal_keys.h"
#include "host/terminal_renderer.h"

namespace host {

// What the front end needs of the machine. post() is for any thread, the rest for the machine
// thread only.
class TerminalTarget {
public:
    virtual ~TerminalTarget() = default;
    virtual void post(std::function<void()> fn) = 0;
    virtual uint64_t nowNs() const = 0;
    virtual void at(uint64_t ns, std::function<void()> fn) = 0;
    virtual void scan(uint8_t code) = 0;
    virtual machine::ScreenSnapshot screen() const = 0;
    virtual void stopMachine() = 0;
    virtual void callKey() {}  // F11: the line's call key
};

struct TerminalOptions {
    int inFd = 0, outFd = 1;
    int escTimeoutMs = 50;                   // a lone Esc is the Esc key after this long
    uint64_t scanGapNs = 5'000'000;          // between two scan codes on the keyboard
    bool setTerminalMode = true;             // false in tests: the fds are not a real terminal
    // Messages written to standard error while the screen is shown would land in its cells:
    // when standard error is a terminal, they are kept aside and written out after the end.
    bool holdStandardError = true;
};

class TerminalFrontEnd {
public:
    TerminalFrontEnd(TerminalTarget& target, TerminalOptions options = {});
    ~TerminalFrontEnd();
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // Sets the terminal up and starts reading keys. False with `error` when it cannot.
    bool start(std::string& error);
    // Stops reading keys and gives the terminal back as it was.
    void stop();
    bool started() const { return started_; }

    // Machine thread: redraws what changed on the screen.
    void frame();
    // Any thread: a host-side notice for the operator (a line lost or back), shown below the
    // screen when the terminal has room, and in the window title.
    void notice(const std::string& text);

private:
    void readKeys();
    void holdStandardError();
    void releaseStandardError();
    void handle(const KeyEvent& event);
    // What the key deliveries queued on the machine share; they may outlive the front end.
    struct Delivery {
        TerminalTarget* target;
        uint64_t gapNs;
        uint64_t nextScanNs = 0;       // machine thread only
        std::atomic<bool> open{true};  // false once the front end stopped: keys are dropped
    };
    static void deliver(const std::shared_ptr<Delivery>& delivery, const std::vector<uint8_t>& codes);  // machine thread

    TerminalTarget& target_;
    TerminalOptions options_;
    TerminalRenderer renderer_;
    KeyParser parser_;          // reader thread only
    KeyTranslator translator_;  // reader thread only
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
    bool started_ = false;
    bool stopAsked_ = false;  // a termination signal has asked the machine to stop
    std::shared_ptr<Delivery> delivery_;
    std::optional<std::chrono::steady_clock::time_point> lastCtrlC_;  // reader thread only
    std::optional<std::chrono::steady_clock::time_point> displayOffSince_;  // machine thread only
    TerminalSize size_;
    int savedStderr_ = -1, heldStderr_ = -1;
    std::mutex noticeMutex_;
    std::string notice_, shownNotice_;
};

}  // namespace host
