// The terminal front end: shows the machine's screen on the operator's terminal and types the
// terminal's keys on the ZELTAR keyboard. A reader thread parses the key bytes and posts them to
// the machine, where a Typist types them; the machine thread calls frame() from its host hook to
// redraw and show the line's notices, and it is the terminal's one writer. What the front end
// changes on its own (the Ctrl+A hint, the key table, a notice, the size) asks the machine for
// its host hook at once, so it is drawn within a millisecond also while the machine naps over a
// few timer ticks, and without waking the program. It meets the machine only at its edge.
//
// Keys for the host itself: Ctrl+\ (or Ctrl+C twice within a second) stops the machine as
// SIGINT does (and zeltar then ends by SIGINT); F12 or
// Ctrl+] presses and releases both Shift keys (the console driver's encoding switch) on
// terminals that do not report the Shift keys on their own; F11 ends the line's call or calls
// again, on a line that makes calls; Ctrl+A then a plain key is a second way in for keys the
// desktop may take (host/prefix_keys.h), Ctrl+A h shows the table of keys over the screen until
// the next key; Ctrl+A d opens the dial prompt and Ctrl+A r dials the last target again, Ctrl+A
// f opens the prompt for a search of the directory by name (run on a thread of its own, its
// stations shown over the screen), Ctrl+A p shows the phone book over the screen, Ctrl+A t
// asks for a file and then its destination and hands them to the line's deliveries. An open
// prompt is what the row below the screen shows (the window title, on a terminal without one),
// before a pending Ctrl+A and the notices. When the terminal has rows below the screen, they show the line's latest notice
// (with what F11 does now) and a one-line key hint (host/key_table.h). A paste (bracketed by the
// terminal) is typed at the line's pace behind the operator's own keys (host/paste_queue.h).
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/front_end.h"
#include "host/terminal/key_parser.h"
#include "host/terminal/key_table.h"
#include "host/terminal/prefix_keys.h"
#include "host/terminal/key_translator.h"
#include "host/terminal/line_prompt.h"
#include "host/terminal/paste_queue.h"
#include "host/terminal/renderer.h"
#include "machine/edge.h"
#include "machine/typist.h"

namespace host::terminal {

struct TerminalOptions {
    int inFd = 0, outFd = 1;
    int escTimeoutMs = 50;                   // a lone Esc is the Esc key after this long
    bool setTerminalMode = true;             // false in tests: the fds are not a real terminal
    TerminalSize size{machine::SCREEN_COLUMNS, machine::SCREEN_ROWS};  // without setTerminalMode: the size to draw for
};

class TerminalFrontEnd final : public FrontEnd {
public:
    explicit TerminalFrontEnd(TerminalOptions options = {});
    ~TerminalFrontEnd() override;
    TerminalFrontEnd(const TerminalFrontEnd&) = delete;
    TerminalFrontEnd& operator=(const TerminalFrontEnd&) = delete;

    // FrontEnd: takes the terminal and redraws from the machine's host hook; when the terminal
    // cannot be set up, says so and the run goes on without a display. A locale that is not
    // UTF-8 is reported as a notice, and the run goes on.
    void start(machine::Edge& edge) override;
    // Gives the terminal back as it was and prints the screen's text below the prompt.
    void stop() override;
    void useCallKey(CallKey* line) override { callKey_ = line; }
    void useDialling(const calls::PhoneBook* book, const std::vector<itelex::DirectoryServer>& directory) override {
        phoneBook_ = book;
        directory_ = directory;
    }
    void useDeliveries(SendFile send) override { sendFile_ = std::move(send); }
    // While the terminal is held, a notice is shown below the screen and in the title (from the
    // edge's latest notice) and kept to be said on `err` once the terminal is given back, where
    // it would otherwise land in the screen's cells.
    void notice(const std::string& message, std::ostream& err) override;

    // Sets the terminal up and starts reading keys, without the host hook. False with `error`
    // when it cannot.
    bool open(machine::Edge& edge, std::string& error);
    bool started() const { return started_; }
    // After stop(): the pasted characters that were never typed (the run ended first).
    std::size_t pasteNotSent() const { return pasteNotSent_; }

    // How often the machine's host hook calls frame(): about one timer tick, so that what a
    // key does shows within a tick.
    static constexpr int FRAME_INTERVAL_MS = 55;

    // Machine thread: redraws what changed on the screen, with the line's latest notice and the
    // key hint; gives the terminal back while suspended and takes it again after.
    void frame();

private:
    void close();
    void readKeys();
    // What the keys change of the front end's own picture: the reader compares it before and
    // after the keys it has read and asks for a frame when it changed. Whatever else the keys
    // come to show on their own (a prompt on the rows below) belongs here too.
    enum class Overlay { None, Keys, PhoneBook, Found };  // what is shown over the screen until a key
    struct OwnPicture {
        HintState hint = HintState::Usual;
        Overlay overlay = Overlay::None;
        std::string prompt;  // the open prompt as shown, empty when none
        bool operator==(const OwnPicture&) const = default;
    };
    OwnPicture ownPicture() const;  // any thread
    // Any thread, after a change of what the front end draws by itself (the hint, the key table,
    // a notice, the terminal's size, a suspend asked for): frame() runs at once on the machine
    // thread, which draws it.
    void ownPictureChanged();
    static void stopAsInterrupted();
    void sayHeldNotices();
    void handle(const KeyEvent& event);
    void handlePrompt(const KeyEvent& event);
    void dial(const std::string& typed);
    void redial();
    void find(const std::string& text);
    void send(const std::string& file, const std::string& destination);
    void noticeSoon(std::string message);  // any thread: a notice, reported on the machine thread
    std::string promptShown() const;       // any thread
    machine::ScreenSnapshot overlayScreen(Overlay overlay) const;
    void paste(const KeyEvent& event);
    void flushPaste();
    bool holdTerminal();  // false while the terminal is given back
    void redrawAll();
    std::string bottomRows(const machine::ScreenSnapshot& shown);

    TerminalOptions options_;
    machine::Edge* edge_ = nullptr;
    bool hooked_ = false;
    TerminalRenderer renderer_;
    KeyParser parser_;          // reader thread only
    PrefixKeys prefix_;         // reader thread only
    KeyTranslator translator_;  // reader thread only
    // Set by the reader (and the search), read by frame(): the hint and the table follow them.
    std::atomic<bool> prefixWaiting_{false};
    std::atomic<Overlay> overlay_{Overlay::None};
    LinePrompt prompt_;  // reader thread only
    // What the reader and the search hand to the drawing thread: the prompt as shown, the
    // stations the last search found.
    mutable std::mutex handed_;
    std::string promptShown_;
    std::vector<std::string> foundLines_;
    const calls::PhoneBook* phoneBook_ = nullptr;  // before start(), then read only
    std::vector<itelex::DirectoryServer> directory_;
    SendFile sendFile_;        // before start(), then called on the machine thread only
    std::string fileToSend_;   // reader thread only: the file named in the first of the send prompts
    std::thread search_;                  // the search by name under way, or the last one
    std::atomic<bool> searching_{false};
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
    bool started_ = false;
    // Types what the reader posts; the posted work holds it weakly, as it may run after the end.
    std::shared_ptr<machine::Typist> typist_;
    std::shared_ptr<PasteQueue> pasteQueue_;  // machine thread only, held weakly by posted work
    std::vector<machine::Typist::Keystroke> pasteRead_;  // reader thread only: a paste not yet posted
    std::size_t pasteNotSent_ = 0;
    std::optional<std::chrono::steady_clock::time_point> lastCtrlC_;  // reader thread only
    std::optional<std::chrono::steady_clock::time_point> displayOffSince_;  // machine thread only
    TerminalSize size_;
    // Machine thread only: notices kept for after the end, the newest HELD_NOTICES of them.
    std::ostream* noticeOut_ = nullptr;
    std::deque<std::string> heldNotices_;
    uint64_t noticesDropped_ = 0;
    // Machine thread only: the latest notice, and what the title and the rows below the screen show.
    uint64_t noticesShown_ = 0;
    std::string notice_;
    std::optional<std::string> titleShown_;  // none: the title is to be set (at start, after a suspend)
    std::vector<std::string> shownBelow_;  // empty: the rows below are to be drawn
    std::string belowNotice_;             // what shownBelow_ was made from
    HintState belowHint_ = HintState::Usual;
    std::string belowPrompt_;
    std::atomic<CallKey*> callKey_{nullptr};  // the line's F11, if it makes calls (read by the key reader too)
    std::string actionShown_;     // machine thread only
};

}  // namespace host::terminal
