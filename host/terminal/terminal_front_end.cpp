#include "host/terminal/terminal_front_end.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <iostream>

#include "encoding/encoding.h"
#include "host/calls/directory_finder.h"
#include "host/run/dial_typed.h"
#include "host/screen/screen_dump.h"
#include "host/terminal/fit_text.h"
#include "host/terminal/key_table.h"
#include "host/terminal/list_screen.h"
#include "host/terminal/terminal_locale.h"
#include "host/terminal/terminal_mode.h"
#include "machine/line.h"
#include "platform/bios.h"

namespace host::terminal {
namespace {

// A display switched off this long shows as a blank screen; shorter (a program redrawing with
// the display off to avoid snow) keeps the last picture, so that nothing flickers.
constexpr auto DISPLAY_OFF_BLANK_AFTER = std::chrono::milliseconds(100);
constexpr auto DOUBLE_CTRL_C = std::chrono::seconds(1);
// A station may run for months with a line that comes and goes: the notices said after the end
// are the newest ones, not all of them.
constexpr std::size_t HELD_NOTICES = 100;

void writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the terminal is gone; the station goes on
        done += std::size_t(n);
    }
}

// The notice as plain printable text of one line.
std::string oneLine(const std::string& text) {
    std::string out;
    for (unsigned char c : text) out += c < 0x20 || c == 0x7F ? ' ' : char(c);
    return out;
}

bool isShiftKey(const KeyEvent& event) {
    return event.kind == KeyKind::ShiftPress || event.kind == KeyKind::ShiftRelease;
}

}  // namespace

TerminalFrontEnd::TerminalFrontEnd(TerminalOptions options) : options_(options) {}

TerminalFrontEnd::~TerminalFrontEnd() {
    close();
}

void TerminalFrontEnd::start(machine::Edge& edge) {
    std::string error;
    if (!open(edge, error)) {
        std::cerr << "zeltar: " << error << "; running without a display\n";
        return;
    }
    if (auto notice = localeNotice([](const char* name) { return std::getenv(name); })) edge.report(*notice);
    edge.setHostHook([this] { frame(); }, FRAME_INTERVAL_MS);
    hooked_ = true;
}

void TerminalFrontEnd::stop() {
    if (hooked_) edge_->setHostHook(nullptr, FRAME_INTERVAL_MS);
    hooked_ = false;
    const bool shown = started_;
    close();
    // The alternate screen is gone with the terminal given back; the console text the programs
    // left on the ZELTAR's screen (a banner, the clock setter's date) stays readable below the
    // prompt, but never a picture of the station's, however the run ended.
    if (shown && edge_) {
        std::cout << std::flush;
        writeAll(options_.outFd, screen::consoleText(edge_->screen()));
    }
    // A paste the run did not wait for: the operator learns how much of it never went out.
    if (pasteNotSent_ > 0)
        std::cerr << "zeltar: the paste was cut short: " << pasteNotSent_ << " pasted character"
                  << (pasteNotSent_ == 1 ? " was" : "s were") << " not sent\n";
    edge_ = nullptr;
}

bool TerminalFrontEnd::open(machine::Edge& edge, std::string& error) {
    if (started_) return true;
    edge_ = &edge;
    if (options_.setTerminalMode && !TerminalMode::enter(options_.inFd, options_.outFd, error)) return false;
    if (::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        error = "cannot create the key reader's pipe";
        if (options_.setTerminalMode) TerminalMode::restore();
        return false;
    }
    size_ = options_.setTerminalMode ? TerminalMode::size(options_.outFd) : options_.size;
    started_ = true;
    typist_ = std::make_shared<machine::Typist>(edge);
    pasteQueue_ = std::make_shared<PasteQueue>(edge, typist_, machine::LineFrame{}.characterNs());
    edge.onSent([queue = std::weak_ptr<PasteQueue>(pasteQueue_)](uint8_t code) {
        if (const auto q = queue.lock()) q->lineCode(code);
    });
    pasteNotSent_ = 0;
    reader_ = std::thread([this] { readKeys(); });
    return true;
}

void TerminalFrontEnd::close() {
    if (!started_) return;
    started_ = false;
    const char wake = 1;
    (void)!::write(wakePipe_[1], &wake, 1);
    if (reader_.joinable()) reader_.join();
    if (search_.joinable()) search_.join();  // the wake-up ends a search under way at once
    pasteNotSent_ = pasteQueue_->notSent() + pasteRead_.size();
    edge_->onSent(nullptr);
    pasteQueue_.reset();
    pasteRead_.clear();
    typist_.reset();  // keys still on their way are dropped
    ::close(wakePipe_[0]);
    ::close(wakePipe_[1]);
    wakePipe_[0] = wakePipe_[1] = -1;
    if (options_.setTerminalMode) TerminalMode::restore();
    sayHeldNotices();
}

void TerminalFrontEnd::notice(const std::string& message, std::ostream& err) {
    if (!started_) return FrontEnd::notice(message, err);
    noticeOut_ = &err;
    if (heldNotices_.size() == HELD_NOTICES) {
        heldNotices_.pop_front();
        ++noticesDropped_;
    }
    heldNotices_.push_back(message);
    ownPictureChanged();
}

TerminalFrontEnd::OwnPicture TerminalFrontEnd::ownPicture() const {
    OwnPicture picture;
    picture.overlay = overlay_;
    picture.prompt = promptShown();
    picture.hint = picture.overlay != Overlay::None ? HintState::TableShown
                   : !picture.prompt.empty()       ? HintState::Prompt
                   : prefixWaiting_                ? HintState::PrefixWaiting
                                                   : HintState::Usual;
    return picture;
}

std::string TerminalFrontEnd::promptShown() const {
    std::lock_guard lock(handed_);
    return promptShown_;
}

machine::ScreenSnapshot TerminalFrontEnd::overlayScreen(Overlay overlay) const {
    switch (overlay) {
    case Overlay::PhoneBook: {
        if (!phoneBook_) return listScreen("Phone book", {"No phone book: start zeltar with --phonebook FILE."});
        if (phoneBook_->entries().empty()) return listScreen("Phone book", {"The phone book has no entries."});
        return listScreen("Phone book (Ctrl+A d dials a name)", calls::phoneBookLines(*phoneBook_));
    }
    case Overlay::Found: {
        std::lock_guard lock(handed_);
        return listScreen("Found in the directory (Ctrl+A d dials a number)", foundLines_);
    }
    case Overlay::Keys:
    case Overlay::None: break;
    }
    return keyTableScreen();
}

void TerminalFrontEnd::noticeSoon(std::string message) {
    machine::Edge* const edge = edge_;
    edge->post([edge, message = std::move(message)] { edge->report(message); });
}

void TerminalFrontEnd::ownPictureChanged() {
    if (edge_) edge_->callHostHookSoon();
}

// What was said while the screen was shown, now on the operator's terminal.
void TerminalFrontEnd::sayHeldNotices() {
    if (!noticeOut_) return;
    if (noticesDropped_ > 0) *noticeOut_ << "zeltar: (" << noticesDropped_ << " earlier notices not repeated)\n";
    for (const std::string& message : heldNotices_) FrontEnd::notice(message, *noticeOut_);
    heldNotices_.clear();
    noticesDropped_ = 0;
}

void TerminalFrontEnd::redrawAll() {
    renderer_.invalidate();
    shownBelow_.clear();
    titleShown_.reset();
}

bool TerminalFrontEnd::holdTerminal() {
    if (!options_.setTerminalMode) return true;
    if (TerminalMode::takeSuspendRequest()) TerminalMode::suspend();
    if (!TerminalMode::held()) {
        if (!TerminalMode::takeBack()) return false;  // continued in the background: not yet
        size_ = TerminalMode::size(options_.outFd);
        redrawAll();
    }
    if (TerminalMode::takeResized()) {
        size_ = TerminalMode::size(options_.outFd);
        redrawAll();
    }
    return true;
}

// The rows below the screen: the latest notice where it has always been (on two rows when the
// terminal has three or more below the screen), the key hint after it; with one row only, the
// hint with the notice after it. A notice longer than its rows ends in an ellipsis; the window
// title has it whole.
std::string TerminalFrontEnd::bottomRows(const machine::ScreenSnapshot& shown) {
    const int below = size_.columns >= machine::SCREEN_COLUMNS ? size_.rows - machine::SCREEN_ROWS : 0;
    if (below <= 0) return "";
    const OwnPicture picture = ownPicture();
    const HintState hint = picture.hint;
    // Nothing new to show: nothing to fit and compare.
    if (!shownBelow_.empty() && notice_ == belowNotice_ && hint == belowHint_ && picture.prompt == belowPrompt_) return "";
    belowNotice_ = notice_;
    belowHint_ = hint;
    belowPrompt_ = picture.prompt;
    const int columns = size_.columns;
    std::vector<std::string> rows;
    // An open prompt takes the notice's place: what is typed is what the operator looks at.
    const std::string& first = picture.prompt.empty() ? notice_ : picture.prompt;
    if (!picture.prompt.empty() && below == 1) {
        rows = fitText(picture.prompt, columns, 1);
    } else if (below >= 2) {
        const int noticeRows = below >= 3 ? 2 : 1;
        rows = fitText(first, columns, noticeRows);
        rows.resize(std::size_t(noticeRows));
        rows.push_back(fitText(keyHint(hint), columns, 1).front());
    } else if (notice_.empty() || hint != HintState::Usual) {
        rows = fitText(keyHint(hint), columns, 1);
    } else {
        rows = fitText(SHORT_KEY_HINT + notice_, columns, 1);
    }
    if (rows == shownBelow_) return "";
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i < shownBelow_.size() && shownBelow_[i] == rows[i]) continue;
        out += "\x1b[" + std::to_string(machine::SCREEN_ROWS + 1 + int(i)) + ";1H\x1b[0m\x1b[2K" + rows[i];
    }
    shownBelow_ = rows;
    // The cursor back where the screen has it.
    if (shown.cursorVisible())
        out += "\x1b[" + std::to_string(shown.cursorRow + 1) + ";" + std::to_string(shown.cursorColumn + 1) + "H";
    return out;
}

void TerminalFrontEnd::frame() {
    if (!started_) return;
    if (!holdTerminal()) return;
    // The latest notice (a line lost or back, a drive full) is the terminal's notice; on a line
    // that makes calls, with what F11 does now.
    const uint64_t notices = edge_->noticeCount();
    CallKey* const line = callKey_;
    const std::string action = line ? line->callKeyAction() : std::string();
    if (notices != noticesShown_ || action != actionShown_) {
        noticesShown_ = notices;
        actionShown_ = action;
        notice_ = oneLine(edge_->latestNotice());
        if (!action.empty()) notice_ += (notice_.empty() ? "[F11: " : "  [F11: ") + action + "]";
    }
    const Overlay overlay = overlay_;
    machine::ScreenSnapshot screen = overlay != Overlay::None ? overlayScreen(overlay) : edge_->screen();
    if (!screen.displayOn) {
        const auto now = std::chrono::steady_clock::now();
        if (!displayOffSince_) displayOffSince_ = now;
        if (now - *displayOffSince_ < DISPLAY_OFF_BLANK_AFTER) return;
        for (std::size_t i = 0; i < screen.cells.size(); i += 2) screen.cells[i] = ' ', screen.cells[i + 1] = 0;
        screen.cursorShape = platform::CURSOR_HIDDEN;
    } else {
        displayOffSince_.reset();
    }
    std::string out = renderer_.render(screen, size_);

    if (size_.columns >= machine::SCREEN_COLUMNS && size_.rows >= machine::SCREEN_ROWS) {
        // The window title keeps the latest notice too, whole, and a pending Ctrl+A, which a
        // terminal of 25 rows has no row below the screen to show.
        // An open prompt is all the title shows: on a terminal of 25 rows it is the only place.
        std::string title = "ZELTAR";
        if (const std::string prompt = promptShown(); !prompt.empty()) title += " " + prompt;
        else {
            if (prefixWaiting_) title += " " + keyHint(HintState::PrefixWaiting);
            if (!notice_.empty()) title += " - " + notice_;
        }
        if (title != titleShown_) {
            titleShown_ = title;
            out += "\x1b]2;" + title + "\x07";
        }
        out += bottomRows(screen);
    }
    if (!out.empty()) writeAll(options_.outFd, out);
}

void TerminalFrontEnd::readKeys() {
    char buffer[4096];
    bool inputOpen = true;
    const int resized = options_.setTerminalMode ? TerminalMode::resizeFd() : -1;
    while (true) {
        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0}, {resized, POLLIN, 0}, {options_.inFd, POLLIN, 0}};
        const int timeout = parser_.pending() ? options_.escTimeoutMs : -1;
        const int ready = ::poll(fds, inputOpen ? 3 : 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;  // stop()
        if (fds[1].revents) {  // a resize: frame() takes the new size and draws all
            while (::read(resized, buffer, sizeof buffer) > 0) {}
            ownPictureChanged();
        }
        std::vector<KeyEvent> events;
        if (ready == 0) {
            parser_.timeout(events);
        } else if (inputOpen && (fds[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            const ssize_t n = ::read(options_.inFd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                inputOpen = false;  // the terminal closed its input; the screen goes on
                parser_.timeout(events);
            } else {
                parser_.feed(std::string_view(buffer, std::size_t(n)), events);
            }
        }
        const OwnPicture before = ownPicture();
        for (const auto& e : events) handle(e);
        flushPaste();
        if (ownPicture() != before) ownPictureChanged();
    }
}

// A pasted key waits in the paste queue: text, Enter and Tab; a control key in pasted text
// (Ctrl+\, F10 and the like) is not the operator's and does nothing.
void TerminalFrontEnd::paste(const KeyEvent& event) {
    const bool typable = event.kind == KeyKind::Text ||
                         (event.kind == KeyKind::Named && (event.name == "enter" || event.name == "tab"));
    if (!typable) return;
    KeyEvent key = event;
    key.pasted = false;
    std::vector<uint8_t> codes = translator_.scanCodes(key);
    if (!codes.empty()) pasteRead_.push_back(std::move(codes));
}

void TerminalFrontEnd::flushPaste() {
    if (pasteRead_.empty()) return;
    machine::Edge* const edge = edge_;
    const std::weak_ptr<PasteQueue> queue = pasteQueue_;
    edge->post([edge, queue, keystrokes = std::move(pasteRead_)]() mutable {
        const auto q = queue.lock();
        if (!q) return;
        if (const std::size_t dropped = q->add(std::move(keystrokes)))
            edge->report("paste: " + std::to_string(dropped) + " characters more than " +
                         std::to_string(PasteQueue::MAX_WAITING) + " waiting were not sent");
    });
    pasteRead_.clear();
}

// Ctrl+\ and Ctrl+C twice are the operator's interrupt: the stop service takes them as it takes
// a SIGINT (the programs stop in order and zeltar ends by SIGINT; a second one ends it at once).
void TerminalFrontEnd::stopAsInterrupted() { ::kill(::getpid(), SIGINT); }

void TerminalFrontEnd::handle(const KeyEvent& typed) {
    // An open prompt takes every key, pasted text too: nothing of it reaches the program.
    if (prompt_.isOpen()) return handlePrompt(typed);
    if (typed.pasted) return paste(typed);
    // A table over the screen stays until the next key, which only closes it.
    if (overlay_ != Overlay::None && !isShiftKey(typed)) {
        overlay_ = Overlay::None;
        return;
    }
    const std::optional<KeyEvent> meant = prefix_.take(typed);
    prefixWaiting_ = prefix_.waiting();
    if (!meant) return;
    const KeyEvent& event = *meant;

    machine::Edge* const edge = edge_;
    const std::weak_ptr<machine::Typist> typist = typist_;
    switch (event.kind) {
    case KeyKind::StopMachine:
        stopAsInterrupted();
        return;
    case KeyKind::ShowKeys:
        overlay_ = Overlay::Keys;
        return;
    case KeyKind::ShowPhoneBook:
        overlay_ = Overlay::PhoneBook;
        return;
    case KeyKind::DialPrompt:
        if (!callKey_) return noticeSoon("Ctrl+A d: this line makes no calls (--line itelex...)");
        prompt_.open(LinePrompt::Purpose::Dial);
        break;
    case KeyKind::FindPrompt:
        prompt_.open(LinePrompt::Purpose::Find);
        break;
    case KeyKind::SendPrompt:
        if (!sendFile_) return noticeSoon("Ctrl+A t: this line delivers no telegrams (--line itelex...)");
        prompt_.open(LinePrompt::Purpose::SendFile);
        break;
    case KeyKind::Redial:
        return redial();
    case KeyKind::CallKey:
        if (CallKey* const line = callKey_)
            edge->post([line, typist] {
                if (typist.lock()) line->pressCallKey();
            });
        return;
    case KeyKind::WhoAreYou:
    case KeyKind::Answerback:
        if (CallKey* const line = callKey_)
            edge->post([line, typist, ask = event.kind == KeyKind::WhoAreYou] {
                if (typist.lock()) (void)(ask ? line->askWhoAreYou() : line->sendAnswerback());
            });
        return;
    case KeyKind::Suspend:
        if (options_.setTerminalMode) TerminalMode::requestSuspend();
        return ownPictureChanged();
    default:
        break;
    }
    if (prompt_.isOpen()) {
        std::lock_guard lock(handed_);
        promptShown_ = prompt_.shown();
        return;
    }
    if (event.kind == KeyKind::Ctrl && event.ch == U'c') {
        const auto now = std::chrono::steady_clock::now();
        if (lastCtrlC_ && now - *lastCtrlC_ < DOUBLE_CTRL_C) {
            lastCtrlC_.reset();
            stopAsInterrupted();
            return;
        }
        lastCtrlC_ = now;
    }
    std::vector<uint8_t> codes = translator_.scanCodes(event);
    if (codes.empty()) return;
    // One key event is one keystroke; keys typed quickly keep their order, and a paste waits
    // while the BIOS key buffer is full instead of losing characters.
    edge->post([typist, codes = std::move(codes)]() mutable {
        if (auto t = typist.lock()) t->type({std::move(codes)});
    });
}

}  // namespace host::terminal

namespace host::terminal {

void TerminalFrontEnd::handlePrompt(const KeyEvent& event) {
    if (event.kind == KeyKind::StopMachine) return stopAsInterrupted();  // Ctrl+\ stops, prompt or not
    const LinePrompt::Outcome outcome = prompt_.take(event);
    {
        std::lock_guard lock(handed_);
        promptShown_ = prompt_.shown();
    }
    if (outcome != LinePrompt::Outcome::Entered) return;
    const std::string text = prompt_.text();
    if (text.find_first_not_of(' ') == std::string::npos) return;  // nothing typed: nothing to do
    switch (prompt_.purpose()) {
    case LinePrompt::Purpose::Dial: return dial(text);
    case LinePrompt::Purpose::Find: return find(text);
    case LinePrompt::Purpose::SendFile: {
        // The file's name is kept while the second prompt asks where it goes.
        fileToSend_ = text;
        prompt_.open(LinePrompt::Purpose::SendTo);
        std::lock_guard lock(handed_);
        promptShown_ = prompt_.shown();
        return;
    }
    case LinePrompt::Purpose::SendTo: return send(fileToSend_, text);
    }
}

// On the machine thread, where the deliveries run; a file that cannot be sent is said there.
void TerminalFrontEnd::send(const std::string& file, const std::string& destination) {
    machine::Edge* const edge = edge_;
    const std::weak_ptr<machine::Typist> typist = typist_;
    edge->post([send = sendFile_, edge, file, destination, typist] {
        if (!typist.lock()) return;
        std::string why;
        if (!send(file, destination, why)) edge->report("cannot send \"" + file + "\": " + why + "; nothing was sent");
        else edge->report("\"" + file + "\" is to be sent to " + destination);
    });
}

// On the machine thread, where the line takes its calls; the line's notices then say how it goes.
void TerminalFrontEnd::dial(const std::string& typed) {
    machine::Edge* const edge = edge_;
    CallKey* const line = callKey_;
    const calls::PhoneBook* const book = phoneBook_;
    const std::weak_ptr<machine::Typist> typist = typist_;
    edge->post([edge, line, book, typed, typist] {
        if (!typist.lock()) return;
        if (const auto trouble = run::dialTyped(line, book, typed)) edge->report(*trouble);
    });
}

void TerminalFrontEnd::redial() {
    machine::Edge* const edge = edge_;
    CallKey* const line = callKey_;
    if (!line) return noticeSoon("Ctrl+A r: this line makes no calls (--line itelex...)");
    const std::weak_ptr<machine::Typist> typist = typist_;
    edge->post([edge, line, typist] {
        std::string why;
        if (typist.lock() && !line->redial(why)) edge->report("cannot dial again: " + why);
    });
}

// Off the machine thread, which a directory that answers slowly must not hold up; the end of the
// front end wakes it and waits for it.
void TerminalFrontEnd::find(const std::string& text) {
    if (searching_) return noticeSoon("a search of the directory is under way; wait for it");
    if (search_.joinable()) search_.join();  // the last one is over
    searching_ = true;
    noticeSoon("searching the directory for \"" + text + "\"...");
    search_ = std::thread([this, text, servers = directory_, wake = wakePipe_[0]] {
        const calls::FindResult result = calls::findStations(servers, text, wake);
        std::vector<std::string> lines = calls::findResultLines(result, text);
        if (result.status == calls::FindResult::Status::Found) {
            noticeSoon(std::to_string(result.stations.size()) + " station" + (result.stations.size() == 1 ? "" : "s") +
                       " found for \"" + text + "\"; Ctrl+A d dials a number");
            {
                std::lock_guard lock(handed_);
                foundLines_ = std::move(lines);
            }
            overlay_ = Overlay::Found;
            ownPictureChanged();
        } else if (result.status != calls::FindResult::Status::Stopped) {
            noticeSoon(lines.front());
        }
        searching_ = false;
    });
}

}  // namespace host::terminal
