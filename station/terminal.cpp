#include "station/terminal.h"

#include <cstring>
#include <exception>

#include "platform/scan_codes.h"
#include "station/layouts.h"

namespace station {

using platform::FarPtr;

namespace {
constexpr uint8_t KEY_TAB = 0x09;
constexpr uint8_t CR = 0x0D;
constexpr uint16_t TICK_HANDLER_OFFSET = 0x0100;  // the handler's entry, right after the prefix

// Alt+F1 to Alt+F3 and Alt+F5 to Alt+F7 choose the layout of that number; Alt+F4 would be the
// directive pane alone, never offered.
uint8_t layoutForScan(uint8_t scan) {
    for (uint8_t layout : {1, 2, 3, 5, 6, 7})
        if (scan == platform::functionKey(platform::SCAN_ALT_F1, layout)) return layout;
    return 0;
}
}  // namespace

Terminal::Terminal(platform::Machine& pc, const Edition& edition)
    : pc_(pc),
      edition_(edition),
      bios_(pc.cpu()),
      keys_(bios_),
      video_(pc.memory(), pc.ports(), bios_, edition.textWaits),
      transmitter_(pc),
      logFile_(pc.dos()) {}

Terminal::~Terminal() {
    // Leaving by a stop or a fault while the log is open: keep what its buffer holds.
    if (!logOpen_) return;
    try {
        logFile_.close();
    } catch (...) {
    }
}

int Terminal::main(const platform::Args& args) {
    if (!startUp(args.psp)) return exitCode_;
    mainLoop();
    shutDown();
    return 0;
}

bool Terminal::startUp(uint16_t psp) {
    platform::Memory& memory = pc_.memory();
    platform::Dos& dos = pc_.dos();

    // Without a receiver there is no block to read or to send through: leave before the
    // screen, the log or any vector is touched.
    lineBlock_ = linerecv::publishedLineBlock(memory);
    if (!lineBlock_) {
        dos.printString("No line receiver resident: start LINERECV first.\r\n$");
        exitCode_ = EXIT_NO_RECEIVER;
        return false;
    }

    historyLines_ = historyLinesFor(uint32_t(dos.largestFreeBlock()) * 16);
    // The one-third drop needs at least 3 lines to free one.
    auto block = historyLines_ >= MIN_HISTORY_LINES
                     ? dos.allocate(uint16_t((uint32_t(historyLines_) * LINE_LENGTH + 15) / 16))
                     : platform::DosResult<uint16_t>::failure(platform::doserr::INSUFFICIENT_MEMORY);
    if (!block.ok()) {
        dos.printString("Not enough memory for the history.\r\n$");
        exitCode_ = EXIT_NO_MEMORY;
        return false;
    }
    history_ = memory.span(FarPtr(block.value, 0), std::size_t(historyLines_) * LINE_LENGTH);
    dropLines_ = uint16_t(historyLines_ / 3);

    currentLine_ = 1;
    currentColumn_ = 1;
    std::memset(historyLine(1), ' ', LINE_LENGTH);
    viewTop_ = 0;

    if (edition_.directiveEditor) initDirective();

    logFile_.assign(LOG_FILE_NAME);
    logFile_.append();
    if (logFile_.ioResult() != 0) logFile_.rewrite();  // its failure stays pending for the first write
    logOpen_ = true;

    focus_ = PANE_CURRENT;
    layout_ = 1;
    savedAttr_ = uint8_t(bios_.readCharAttr(0) >> 8);
    videoSegment_ = video_.videoSegment();
    bios_.setVideoMode(3);
    video_.clearScreen(videoSegment_, ATTR_BLACK);
    transmitter_.hookTick(FarPtr(psp, TICK_HANDLER_OFFSET));
    redrawLayout();
    focusPane();
    return true;
}

void Terminal::mainLoop() {
    for (;;) {
        if (keys_.keyPressed()) {
            keyChar_ = keys_.readKey();
            if (keyChar_ == 0) keyScan_ = keys_.readKey();
            dispatchKey();
        }
        if (ringHasCharacter()) receptionStep();
        if (keyChar_ == 0 && keyScan_ == platform::SCAN_F10) break;
    }
}

void Terminal::dispatchKey() {
    // Every key goes to the focused pane first, the global ones included.
    if (focus_ == PANE_CURRENT)
        typeKey();
    else if (focus_ == PANE_VIEW && edition_.historyView)
        viewKey();
    else if (focus_ == PANE_DIRECTIVE && edition_.directiveEditor)
        editKey();

    if (keyChar_ == KEY_TAB) {
        unfocusPane();
        focus_ = TAB_NEXT[focus_][layout_];
        focusPane();
    } else if (keyChar_ == 0) {
        if (keyScan_ == platform::SCAN_SHIFT_TAB) {
            unfocusPane();
            focus_ = SHIFT_TAB_NEXT[focus_][layout_];
            focusPane();
        } else if (uint8_t layout = layoutForScan(keyScan_); layout != 0) {
            layout_ = layout;
            redrawLayout();
            focusPane();
        }
    }
}

bool Terminal::ringHasCharacter() const { return lineBlock_->readIndex != lineBlock_->writeIndex; }

void Terminal::receptionStep() {
    uint16_t taken = uint16_t(lineBlock_->readIndex & linerecv::RING_MASK);
    received_ = lineBlock_->ring[taken];

    if (layoutShows(layout_, PANE_CURRENT) && (received_ >= 0x20 || (received_ == CR && currentColumn_ != 1)))
        video_.putChar(received_, videoSegment_, PANE_TOP_LEFT[layout_][PANE_CURRENT],
                       PANE_BOTTOM_RIGHT[layout_][PANE_CURRENT], STRIDE, currentCursor_);
    if (focus_ == PANE_CURRENT) video_.setCursorPos(currentCursor_, 0);

    storeAndLog();
    if (currentColumn_ > LINE_LENGTH || (received_ == CR && currentColumn_ != 1)) nextHistoryLine();

    // The receiver drops the oldest character when its ring overflows and may have moved
    // readIndex past this one already; then it stays where the receiver put it.
    linerecv::releaseCharacter(pc_.cpu(), *lineBlock_, taken);
}

void Terminal::storeAndLog() {
    if (received_ != CR) {
        historyLine(currentLine_)[currentColumn_ - 1] = received_;
        ++currentColumn_;
        logFile_.writeByte(received_);
        checkLog();
    } else if (currentColumn_ != 1) {
        logFile_.writeLineEnd();
        checkLog();
    }
}

void Terminal::nextHistoryLine() {
    ++currentLine_;
    currentColumn_ = 1;
    if (currentLine_ > historyLines_) {
        std::memmove(history_, historyLine(uint16_t(dropLines_ + 1)),
                     std::size_t(historyLines_ - dropLines_) * LINE_LENGTH);
        currentLine_ = uint16_t(currentLine_ - dropLines_);
    }
    std::memset(historyLine(currentLine_), ' ', LINE_LENGTH);
}

void Terminal::checkLog() {
    if (uint16_t error = logFile_.ioResult(); error != 0) failWithIoError(error);
}

void Terminal::failWithIoError(uint16_t code) {
    transmitter_.unhookTick();
    logOpen_ = false;
    platform::runtimeError(pc_.dos(), code);
}

void Terminal::shutDown() {
    transmitter_.unhookTick();
    logOpen_ = false;
    logFile_.close();
    checkLog();
    video_.clearScreen(videoSegment_, savedAttr_);
    video_.setCursorPos(cellPos(0, 0), 0);
    // The view pane hides the cursor; the DOS prompt gets a visible one back.
    video_.setCursorShape(CURSOR_SHOWN);
}

std::span<const uint8_t> Terminal::historyFrom(uint16_t line) const {
    std::size_t start = std::size_t(line - 1) * LINE_LENGTH;
    return {history_ + start, std::size_t(historyLines_) * LINE_LENGTH - start};
}

}  // namespace station
