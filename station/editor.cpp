// Keys typed in the current information pane, the directive editor, and the transmit queue
// they feed.
#include <algorithm>

#include "platform/scan_codes.h"
#include "station/edit_filter.h"
#include "station/layouts.h"
#include "station/terminal.h"
#include "telecode/telecode.h"

namespace station {

namespace {
constexpr uint8_t KEY_BACKSPACE = 0x08, KEY_ENTER = 0x0D;
}  // namespace

void Terminal::initDirective() {
    directiveBuffer_.fill(' ');
    directiveLength_ = 0;
    directiveMax_ = DIRECTIVE_MAX;
}

// The queue takes each character's code entry; its shift is the tick handler's to send.
void Terminal::typeKey() {
    telecode::encodeKeyEntries(keyChar_, telecode::encodeTable(telecode::Variant::Cp866),
                               [this](uint8_t entry) { queueCode(entry); });
}

void Terminal::queueChar(uint8_t ch) {
    if (uint8_t entry = telecode::encodeTable(telecode::Variant::Cp866)[ch]) queueCode(entry);
}

// A full queue is waited out: the tick handler keeps sending (at the latest one code every 21
// ticks), and the ring is served meanwhile so the echoes come in and are shown and logged. No
// code is dropped and the order stays as queued.
void Terminal::queueCode(uint8_t code) {
    while (transmitter_.full()) {
        if (ringHasCharacter())
            receptionStep();
        else
            pc_.cpu().halt();  // until the next tick or echo
    }
    transmitter_.push(code);
}

void Terminal::editKey() {
    uint8_t length = directiveLength_;
    auto erase = [&](uint8_t column) {
        std::copy(directiveBuffer_.begin() + column, directiveBuffer_.begin() + length,
                  directiveBuffer_.begin() + column - 1);
        --directiveLength_;
    };
    if (keyChar_ == 0) {
        switch (keyScan_) {
        case platform::SCAN_HOME: editColumn_ = 1; break;
        case platform::SCAN_LEFT:
            if (editColumn_ > 1) --editColumn_;
            break;
        case platform::SCAN_RIGHT:
            if (editColumn_ <= length) ++editColumn_;
            break;
        case platform::SCAN_END: editColumn_ = uint8_t(length + 1); break;
        case platform::SCAN_DEL:
            if (editColumn_ <= length) erase(editColumn_);
            break;
        default: return;
        }
    } else if (keyChar_ == KEY_BACKSPACE) {
        if (editColumn_ > 1) {
            --editColumn_;
            erase(editColumn_);
        }
    } else if (keyChar_ == KEY_ENTER) {
        sendDirective();
    } else if (keyChar_ >= 0x20) {
        uint8_t stored = EDIT_FILTER[keyChar_];
        if (stored != 0 && length < directiveMax_) {
            std::copy_backward(directiveBuffer_.begin() + editColumn_ - 1, directiveBuffer_.begin() + length,
                               directiveBuffer_.begin() + length + 1);
            directiveBuffer_[editColumn_ - 1] = stored;
            ++directiveLength_;
            ++editColumn_;
        }
    } else {
        return;  // Tab, Escape and the other control bytes
    }
    redisplayDirective();
}

void Terminal::sendDirective() {
    for (uint8_t i = 0; i < directiveLength_; ++i) queueChar(directiveBuffer_[i]);
    directiveLength_ = 0;
    editColumn_ = 1;
}

void Terminal::redisplayDirective() {
    std::fill(directiveBuffer_.begin() + directiveLength_, directiveBuffer_.end(), uint8_t(' '));
    CellPos topLeft = PANE_TOP_LEFT[layout_][PANE_DIRECTIVE];
    video_.copyText(directiveBuffer_, videoSegment_, topLeft, PANE_BOTTOM_RIGHT[layout_][PANE_DIRECTIVE], STRIDE,
                    LINE_LENGTH);
    directiveCursor_ = cellPos(rowOf(topLeft), uint8_t(columnOf(topLeft) + editColumn_ - 1));
    video_.setCursorPos(directiveCursor_, 0);
}

void Terminal::showDirectiveAtRedraw() {
    CellPos topLeft = PANE_TOP_LEFT[layout_][PANE_DIRECTIVE];
    video_.copyText(directiveBuffer_, videoSegment_, topLeft, PANE_BOTTOM_RIGHT[layout_][PANE_DIRECTIVE], STRIDE,
                    LINE_LENGTH);
    editColumn_ = uint8_t(directiveLength_ + 1);
    directiveCursor_ = cellPos(rowOf(topLeft), uint8_t(columnOf(topLeft) + editColumn_ - 1));
}

}  // namespace station
