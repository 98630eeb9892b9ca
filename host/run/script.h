// The headless script: timed key presses, far-end line traffic, screen dumps and the end of a
// run. One command a line:
//   at T keys "TEXT"      at T key NAME        at T line "TEXT"     at T codes N N ...
//   at T dump FILE        at T screenshot FILE  at T dial "TARGET"   at T end
// T is in virtual seconds from boot (decimals allowed) and never decreases from one command to
// the next. TEXT is UTF-8 in double quotes with the escapes \" \\ and \n (a line end); FILE is
// a word without blanks or a quoted text. `#` starts a comment; blank lines are allowed. The
// file is UTF-8 (a byte-order mark at its start is allowed); a byte that is not is a fault.
// A script is at most MAX_SCRIPT_BYTES long, so what it costs to hold stays small.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace host::run {

// 1 MiB: some 20 hours of typing at the keyboard's pace, or 45 hours of far-end text at 50 baud.
inline constexpr std::size_t MAX_SCRIPT_BYTES = std::size_t(1) << 20;

enum class ScriptOp { Keys, Key, Line, Codes, Dump, Screenshot, Dial, End };

struct ScriptCommand {
    int lineNumber = 0;
    uint64_t atNs = 0;  // virtual time since boot
    ScriptOp op = ScriptOp::End;
    std::string text;            // keys/line: the text (UTF-8, escapes resolved); key: the name; dump/screenshot: the file;
                                 // dial: the target (a short name, a number or HOST[:PORT][/EXT])
    std::vector<uint8_t> codes;  // codes: the raw 5-bit codes
};

struct Script {
    std::vector<ScriptCommand> commands;
};

// A fault in a script, with its line number (0 when it concerns the whole file).
class ScriptError : public std::runtime_error {
public:
    ScriptError(int lineNumber, const std::string& message);
    int lineNumber() const { return lineNumber_; }

private:
    int lineNumber_;
};

// Parses a whole script; throws ScriptError at the first fault (a script too long is one).
Script parseScript(std::string_view source);
// Reads and parses a script file; throws ScriptError when it cannot be read, is longer than
// MAX_SCRIPT_BYTES (read no further: a device that never ends, /dev/zero, is refused too) or
// cannot be parsed.
Script loadScript(const std::filesystem::path& path);

}  // namespace host::run
