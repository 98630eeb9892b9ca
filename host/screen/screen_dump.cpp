#include "host/screen/screen_dump.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "encoding/encoding.h"

namespace host::screen {

std::string screenDump(const machine::ScreenSnapshot& screen) {
    encoding::Encoding encoding = screen.altEncoding ? encoding::Encoding::Cp866 : encoding::Encoding::Main;
    std::string out;
    // Room for three UTF-8 bytes a cell and a line end: 25 * (80 * 3 + 1) = 6025 bytes.
    out.reserve(machine::SCREEN_ROWS * (machine::SCREEN_COLUMNS * 3 + 1));
    for (int row = 0; row < machine::SCREEN_ROWS; ++row) {
        for (int column = 0; column < machine::SCREEN_COLUMNS; ++column) {
            char32_t ch = screen.displayOn ? encoding::toUnicode(screen.character(row, column), encoding) : U' ';
            // Byte 00h shows as an empty cell; keep the dump free of NUL and other C0 bytes.
            if (ch < 0x20) ch = U' ';
            encoding::appendUtf8(out, ch);
        }
        out += '\n';
    }
    return out;
}

bool writeScreenDump(const machine::ScreenSnapshot& screen, const std::filesystem::path& path, std::string& error) {
    const std::string text = screenDump(screen);
    // Through stdio rather than a stream, so that the system's reason (errno) is there to report.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    int reason = errno;
    bool written = out != nullptr;
    if (written && std::fwrite(text.data(), 1, text.size(), out) != text.size()) {
        reason = errno;
        written = false;
    }
    // Buffered text may reach the disk only at the close, so a full disk can first show here. The
    // close comes first in the test so that it happens after a failed write too, whose earlier
    // reason is then kept.
    if (out && std::fclose(out) != 0 && written) {
        reason = errno;
        written = false;
    }
    if (!written) {
        error = "cannot write the screen dump " + path.string() + ": " + std::generic_category().message(reason);
        return false;
    }
    return true;
}

namespace {

// The lines up to the last one with text, trailing blanks trimmed; a row for which `blank` is
// true counts as empty.
std::string textOf(const machine::ScreenSnapshot& screen, bool (*blank)(const machine::ScreenSnapshot&, int row)) {
    const std::string dump = screenDump(screen);
    std::string shown;
    std::size_t start = 0, lastText = 0;
    for (int row = 0; start < dump.size(); ++row) {
        const std::size_t end = dump.find('\n', start);
        std::string line = blank(screen, row) ? std::string() : dump.substr(start, end - start);
        line.erase(line.find_last_not_of(' ') + 1);
        shown += line + '\n';
        if (!line.empty()) lastText = shown.size();
        start = end + 1;
    }
    return shown.substr(0, lastText);
}

bool paintedRow(const machine::ScreenSnapshot& screen, int row) {
    for (int column = 0; column < machine::SCREEN_COLUMNS; ++column)
        if (screen.attribute(row, column) & 0x70) return true;  // a background colour
    return false;
}

}  // namespace

std::string screenText(const machine::ScreenSnapshot& screen) {
    return textOf(screen, [](const machine::ScreenSnapshot&, int) { return false; });
}

std::string consoleText(const machine::ScreenSnapshot& screen) { return textOf(screen, paintedRow); }

}  // namespace host::screen
