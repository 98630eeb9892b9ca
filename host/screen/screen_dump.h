// The screen as text: 25 lines of exactly 80 characters (trailing blanks kept), UTF-8, each
// cell as the adapter's current encoding shows it and control bytes as their screen glyphs.
// A display switched off shows nothing, so its dump is all blanks.
#pragma once
#include <filesystem>
#include <string>

#include "machine/screen.h"

namespace host::screen {

std::string screenDump(const machine::ScreenSnapshot& screen);  // every line ends with '\n'
// What a program left on the screen, to show on the host's output when the run ends: the lines
// up to the last one with text, trailing blanks trimmed; empty for a blank screen.
std::string screenText(const machine::ScreenSnapshot& screen);
// The same for the shell's screen, once the terminal's alternate screen has been left: only rows
// of console text (black background). A row a program painted with a coloured background (the
// station's panes and frames) belongs to its own picture, which went with the alternate screen.
std::string consoleText(const machine::ScreenSnapshot& screen);
// Writes the dump to `path`. Returns false with `error` set when it cannot.
bool writeScreenDump(const machine::ScreenSnapshot& screen, const std::filesystem::path& path, std::string& error);

}  // namespace host::screen
