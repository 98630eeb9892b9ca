// The station terminal, one instance a run: its state, start-up, main loop, reception step and
// shut-down (terminal.cpp), the panes and layouts (panes.cpp), the history view (view.cpp), and
// typing, the directive editor and the transmit queue (editor.cpp). Both editions are this
// class; the Edition switches what the reduced one leaves out.
#pragma once
#include <array>
#include <cstdint>
#include <span>

#include "linerecv/lineblock.h"
#include "platform/program.h"
#include "platform/textfile.h"
#include "station/transmitter.h"
#include "station/video.h"

namespace station {

struct Edition {
    bool historyView;      // the view pane pages through the history
    bool directiveEditor;  // the directive pane edits and sends directives
    bool textWaits;        // writeText and setAttributes wait on the display status
    bool darkRedraw;       // the display is switched off while a layout is drawn
};
inline constexpr Edition TELSTATION{true, true, true, false};
inline constexpr Edition RXSTATION{false, false, false, true};

// Exit codes besides 0 (F10) and the I/O error numbers of the log file.
inline constexpr int EXIT_NO_RECEIVER = 250;  // vector 60h is zero: no line receiver resident
inline constexpr int EXIT_NO_MEMORY = 251;    // not even 3 history lines fit in free memory

inline constexpr uint16_t LINE_LENGTH = 78;
inline constexpr uint16_t MAX_HISTORY_LINES = 840;  // 840 x 78 = 65520, the largest block DOS hands out
inline constexpr uint16_t MIN_HISTORY_LINES = 3;
inline constexpr uint8_t DIRECTIVE_MAX = 77;
inline constexpr const char* LOG_FILE_NAME = "B:Tivor000.TXT";

// Lines the history gets from a free block of `freeBytes`.
constexpr uint16_t historyLinesFor(uint32_t freeBytes) {
    return freeBytes >= uint32_t(MAX_HISTORY_LINES) * LINE_LENGTH ? MAX_HISTORY_LINES
                                                                   : uint16_t(freeBytes / LINE_LENGTH);
}

class Terminal {
public:
    Terminal(platform::Machine& pc, const Edition& edition);
    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    int main(const platform::Args& args);

private:
    // terminal.cpp
    bool startUp(uint16_t psp);
    void mainLoop();
    void dispatchKey();
    bool ringHasCharacter() const;
    void receptionStep();
    void storeAndLog();
    void nextHistoryLine();
    void checkLog();
    [[noreturn]] void failWithIoError(uint16_t code);
    void shutDown();
    uint8_t* historyLine(uint16_t line) { return history_ + (line - 1) * LINE_LENGTH; }
    std::span<const uint8_t> historyFrom(uint16_t line) const;

    // panes.cpp
    void redrawLayout();
    void redrawReduced();
    void drawCurrentPane(bool reduced);
    void focusPane();
    void unfocusPane();
    void drawTitle(uint8_t pane);
    void setTitleAttributes(uint8_t attr);

    // view.cpp
    void placeView();
    void pullViewIntoHistory(uint16_t h);
    void viewKey();
    void showView();

    // editor.cpp
    void initDirective();
    void typeKey();
    void editKey();
    void sendDirective();
    void redisplayDirective();
    void showDirectiveAtRedraw();
    void queueChar(uint8_t ch);
    void queueCode(uint8_t code);

    platform::Machine& pc_;
    Edition edition_;
    platform::Bios bios_;
    platform::KeyReader keys_;
    Video video_;
    Transmitter transmitter_;
    platform::TextFile logFile_;

    platform::Far<linerecv::LineBlock> lineBlock_;
    uint8_t* history_ = nullptr;
    uint16_t historyLines_ = 0;
    uint16_t dropLines_ = 0;
    uint16_t currentLine_ = 0;
    uint8_t currentColumn_ = 0;
    uint8_t keyChar_ = 0;
    uint8_t keyScan_ = 0;
    uint8_t received_ = 0;
    uint8_t focus_ = 0;
    uint8_t layout_ = 0;
    CellPos currentCursor_ = 0;
    CellPos directiveCursor_ = 0;
    uint16_t currentTop_ = 0;
    uint16_t viewTop_ = 0;
    uint16_t viewBottom_ = 0;
    uint8_t savedAttr_ = 0;
    uint16_t videoSegment_ = 0;

    uint8_t directiveLength_ = 0;
    std::array<uint8_t, LINE_LENGTH> directiveBuffer_{};
    uint8_t directiveMax_ = 0;
    uint8_t editColumn_ = 1;

    bool logOpen_ = false;
    int exitCode_ = 0;
};

}  // namespace station
