#include "host/terminal/renderer.h"

#include "encoding/encoding.h"

namespace host::terminal {
namespace {

// The adapter's colour numbers (blue 1, green 2, red 4) in ANSI order (red 1, green 2, blue 4).
constexpr int ANSI_OF_ADAPTER[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void appendCursorPosition(std::string& out, int row, int column) {
    out += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
}

// A glyph the terminal can show in one cell: never a control character of the terminal's own.
char32_t printable(char32_t ch) {
    if (ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0) || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF)
        return U' ';
    return ch;
}

// DECSCUSR: blinking block for a cursor of four or more scan lines, blinking underline otherwise.
const char* cursorStyle(uint16_t shape) {
    const int start = (shape >> 8) & 0x1F, end = shape & 0x1F;
    return end - start >= 3 || start > end ? "\x1b[1 q" : "\x1b[3 q";
}

bool samePicture(const machine::ScreenSnapshot& a, const machine::ScreenSnapshot& b) {
    return a.cells == b.cells && a.altEncoding == b.altEncoding && a.cursorRow == b.cursorRow &&
           a.cursorColumn == b.cursorColumn && a.cursorOnScreen == b.cursorOnScreen && a.cursorShape == b.cursorShape;
}

}  // namespace

std::string sgrColours(uint8_t attribute) {
    const int fg = attribute & 0x0F, bg = (attribute >> 4) & 0x0F;
    const int fgCode = (fg & 8 ? 90 : 30) + ANSI_OF_ADAPTER[fg & 7];
    const int bgCode = (bg & 8 ? 100 : 40) + ANSI_OF_ADAPTER[bg & 7];
    return std::to_string(fgCode) + ";" + std::to_string(bgCode);
}

std::string TerminalRenderer::tooSmallNotice(TerminalSize size) {
    return "ZELTAR needs an 80 x 25 terminal; this one is " + std::to_string(size.columns) + " x " +
           std::to_string(size.rows) + ".";
}

std::string TerminalRenderer::render(const machine::ScreenSnapshot& screen, TerminalSize size) {
    std::string out;
    if (size != shownSize_) {
        shownSize_ = size;
        shown_.reset();
        noticeShown_ = false;
    }
    if (size.columns < machine::SCREEN_COLUMNS || size.rows < machine::SCREEN_ROWS) {
        if (!noticeShown_) {
            out += "\x1b[0m\x1b[2J\x1b[H\x1b[?25l" + tooSmallNotice(size);
            noticeShown_ = true;
        }
        return out;
    }

    if (shown_ && samePicture(*shown_, screen)) return out;  // nothing changed: nothing to do

    // Unknown contents are cleared; a switched encoding only writes every cell again, so that
    // what others drew beside the screen (the rows below it) stays.
    const bool full = !shown_ || shown_->altEncoding != screen.altEncoding;
    if (!shown_) out += "\x1b[?25l\x1b[0m\x1b[2J";
    const encoding::Encoding encoding = screen.altEncoding ? encoding::Encoding::Cp866 : encoding::Encoding::Main;
    int atRow = -1, atColumn = -1;  // where the terminal's cursor is after our last write
    int attribute = -1;
    for (int row = 0; row < machine::SCREEN_ROWS; ++row) {
        for (int column = 0; column < machine::SCREEN_COLUMNS; ++column) {
            const uint8_t ch = screen.character(row, column), attr = screen.attribute(row, column);
            if (!full && shown_->character(row, column) == ch && shown_->attribute(row, column) == attr) continue;
            if (out.empty()) out += "\x1b[?25l";  // no cursor flying over the cells being drawn
            if (row != atRow || column != atColumn) appendCursorPosition(out, row, column);
            if (attr != attribute) {
                out += "\x1b[0;" + sgrColours(attr) + "m";
                attribute = attr;
            }
            encoding::appendUtf8(out, printable(encoding::toUnicode(ch, encoding)));
            atRow = row;
            atColumn = column + 1;
        }
    }

    const bool cursorMoved = !shown_ || shown_->cursorRow != screen.cursorRow ||
                             shown_->cursorColumn != screen.cursorColumn || shown_->cursorShape != screen.cursorShape;
    if (!out.empty() || cursorMoved) {
        if (screen.cursorVisible() && screen.cursorRow < machine::SCREEN_ROWS && screen.cursorColumn < machine::SCREEN_COLUMNS) {
            appendCursorPosition(out, screen.cursorRow, screen.cursorColumn);
            out += cursorStyle(screen.cursorShape);
            out += "\x1b[?25h";
        } else {
            out += "\x1b[?25l";
        }
    }
    shown_ = screen;
    return out;
}

}  // namespace host::terminal
