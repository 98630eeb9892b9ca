// A small terminal emulator for tests: understands the sequences the front end writes (cursor
// position, erase display and line, SGR colours, cursor visibility and style, the window title)
// and keeps the cells.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "encoding/encoding.h"

namespace test {

// A character with the SGR parameters that were in force when it was written or erased.
struct FakeCell {
    char32_t ch = U' ';
    std::string sgr = "0";
};

class FakeTerminal {
public:
    FakeTerminal(int columns, int rows) : columns(columns), rows(rows), cells(columns * rows) {}

    // Cursor, colours and title carry over from one call to the next, but a sequence cut off at
    // the end of the bytes is not resumed: it sets unknown and the rest is dropped. Each call
    // therefore needs whole sequences.
    void write(std::string_view bytes) {
        const std::u32string text = encoding::decodeUtf8(bytes);
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == 0x1B && i + 1 < text.size() && text[i + 1] == U'[') {
                std::string params;
                // Collects parameters up to the final byte, 0x40 to 0x7E: ESC [ 2;5H gives "2;5"
                // and 'H'.
                std::size_t j = i + 2;
                while (j < text.size() && !(text[j] >= 0x40 && text[j] <= 0x7E)) params += char(text[j++]);
                if (j >= text.size()) {
                    unknown = true;
                    return;
                }
                sequence(params, char(text[j]));
                i = j;
            } else if (text[i] == 0x1B && i + 1 < text.size() && text[i + 1] == U']') {
                // Only BEL is taken as the end of a title sequence.
                const std::size_t end = text.find(U'\x07', i);
                if (end == std::u32string::npos) {
                    unknown = true;
                    return;
                }
                std::string osc;
                for (std::size_t j = i + 2; j < end; ++j) encoding::appendUtf8(osc, text[j]);
                if (osc.rfind("2;", 0) == 0) title = osc.substr(2);
                else unknown = true;
                i = end;
            } else if (text[i] < 0x20 || text[i] == 0x7F) {
                unknown = true;  // the renderer must never write a bare control character
            } else {
                if (row < rows && column < columns) cells[row * columns + column] = {text[i], sgr};
                // The column runs on past the right edge without wrapping; characters there are
                // dropped until the cursor is positioned again.
                ++column;
            }
        }
    }

    // The indexes are zero-based and unchecked, so the caller keeps them inside the screen.
    const FakeCell& at(int r, int c) const { return cells[r * columns + c]; }
    std::string rowText(int r) const {
        std::string s;
        for (int c = 0; c < columns; ++c) encoding::appendUtf8(s, at(r, c).ch);
        return s;
    }

    int columns, rows;
    std::vector<FakeCell> cells;
    int row = 0, column = 0;
    std::string sgr = "0";
    bool cursorVisible = true;
    std::string cursorStyle;
    std::string title;
    bool unknown = false;  // a sequence this emulator does not know was written

private:
    void sequence(const std::string& params, char final) {
        if (final == 'H') {
            int r = 1, c = 1;
            // Positions count from 1 and a missing number stays 1, so "5" leads to row 4, column
            // 0.
            if (!params.empty()) std::sscanf(params.c_str(), "%d;%d", &r, &c);
            row = r - 1, column = c - 1;
        } else if (final == 'J' && params == "2") {
            // Erased cells take the current colours, and the cursor stays where it is.
            for (auto& cell : cells) cell = FakeCell{U' ', sgr};
        } else if (final == 'K' && params == "2") {
            for (int c = 0; row < rows && c < columns; ++c) cells[row * columns + c] = FakeCell{U' ', sgr};
        } else if (final == 'm') {
            // New parameters replace the old ones instead of adding to them. A leading reset is
            // dropped, so "0;7" is kept as "7", while a plain "0" stays.
            sgr = params.rfind("0;", 0) == 0 ? params.substr(2) : params;
        } else if ((final == 'h' || final == 'l') && params == "?25") {
            cursorVisible = final == 'h';
        } else if (final == 'q') {
            // A blank before the final byte is part of the parameters, so "2 q" is kept as "2 "
            // with its blank.
            cursorStyle = params;
        } else {
            unknown = true;
        }
    }
};

}  // namespace test
