/*
 * Turns the bytes of a script into a list of commands in time order, or throws a ScriptError at
 * the first fault. loadScript reads a file and hands its content to parseScript, which cuts it
 * into lines; tokenize splits a line into words and texts, and parseCommand makes one
 * ScriptCommand of them. Only the form is checked here: key names and the characters of a text are
 * left to prepareScript, dial targets to the run itself. The functions share no state, so the line
 * number is passed down to name the place of a fault.
 */
#include "host/run/script.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "encoding/encoding.h"

namespace host::run {

// A line number of 0 leaves the "line N: " prefix out, for faults of the whole file such as one
// that cannot be read.
ScriptError::ScriptError(int lineNumber, const std::string& message)
    : std::runtime_error(lineNumber > 0 ? "line " + std::to_string(lineNumber) + ": " + message : message),
      lineNumber_(lineNumber) {}

namespace {

// Far enough for any run, small enough that nanoseconds fit in 64 bits with room to spare.
constexpr uint64_t MAX_SECONDS = 1'000'000'000;

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

struct Token {
    std::string text;
    // Kept because the quotes themselves are dropped: it tells the text "end" from the word end,
    // and lets an empty text "" count as an operand.
    bool quoted = false;
};

// Splits one line into words and quoted texts; a `#` outside quotes ends the line.
std::vector<Token> tokenize(std::string_view line, int lineNumber) {
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        if (c == '#') break;
        const std::size_t tokenStart = i;
        Token token;
        if (c == '"') {
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                char d = line[i++];
                if (d == '"') {
                    closed = true;
                    break;
                }
                if (d != '\\') {
                    token.text += d;
                    continue;
                }
                // A backslash at the very end of the line leaves `closed` false, so it is reported
                // as a missing closing quote.
                if (i >= line.size()) break;
                char e = line[i++];
                if (e == '"' || e == '\\') token.text += e;
                else if (e == 'n') token.text += '\n';
                else throw ScriptError(lineNumber, std::string("unknown escape \\") + e + " in a text");
            }
            if (!closed) throw ScriptError(lineNumber, "text without its closing double quote");
        } else {
            // The first character is no blank, quote or `#`, so the word gets at least one
            // character and the outer loop moves on. A quote ends a word too: dump"a b" gives two
            // tokens.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '"' && line[i] != '#')
                token.text += line[i++];
        }
        // Checks the token as written, with its quotes and escapes, so that the offset found still
        // maps to a column of the line. Columns count bytes from 1, not characters.
        if (auto bad = encoding::firstMalformedUtf8(line.substr(tokenStart, i - tokenStart))) {
            char hex[4];
            // The cast to uint8_t comes first because a plain char may be negative and would print
            // as more than two digits; `hex` has room for two and the NUL.
            std::snprintf(hex, sizeof hex, "%02X", unsigned(uint8_t(line[tokenStart + *bad])));
            throw ScriptError(lineNumber, std::string("the script is not UTF-8 (byte ") + hex + "h in column " +
                                              std::to_string(tokenStart + *bad + 1) + "); save it as UTF-8");
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Seconds with an optional fraction ("12", "0.25", "3."), to nanoseconds; digits beyond the
// ninth decimal are dropped.
std::optional<uint64_t> parseSeconds(std::string_view text) {
    uint64_t whole = 0, fraction = 0;
    std::size_t i = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + uint64_t(text[i++] - '0');
        digits = true;
        // Tested after each digit, so `whole` cannot overflow however many digits follow. Exactly
        // MAX_SECONDS is still accepted.
        if (whole > MAX_SECONDS) return std::nullopt;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        // The first decimal is worth a tenth of a second in nanoseconds: "0.25" gives 2 *
        // 100,000,000 + 5 * 10,000,000 = 250,000,000. After nine decimals the scale is 0, so
        // further digits are read but add nothing.
        uint64_t scale = 100'000'000;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            fraction += uint64_t(text[i++] - '0') * scale;
            scale /= 10;
            digits = true;
        }
    }
    // Refuses an empty word, a lone "." and anything left over, as in "5s" or "-1"; ".5" passes.
    if (!digits || i != text.size()) return std::nullopt;
    return whole * 1'000'000'000ull + fraction;
}

// One or two decimal digits with a value up to 31: "7" and "07" both give 7, while "32" and "007"
// are refused.
std::optional<uint8_t> parseCode(std::string_view text) {
    if (text.empty() || text.size() > 2) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value > 31) return std::nullopt;
    return uint8_t(value);
}

// Needs at least one token, since the first is looked at before the count is checked; parseScript
// skips lines without tokens.
ScriptCommand parseCommand(const std::vector<Token>& tokens, int lineNumber) {
    auto fail = [&](const std::string& message) -> ScriptError { return ScriptError(lineNumber, message); };
    if (tokens[0].quoted || tokens[0].text != "at") throw fail("a command starts with `at TIME`");
    if (tokens.size() < 3) throw fail("`at TIME` needs a command after it");
    ScriptCommand command;
    command.lineNumber = lineNumber;
    auto time = tokens[1].quoted ? std::nullopt : parseSeconds(tokens[1].text);
    if (!time) throw fail("`" + tokens[1].text + "` is not a time in seconds");
    command.atNs = *time;

    const Token& verb = tokens[2];
    const std::string& name = verb.text;
    std::size_t operands = tokens.size() - 3;
    // With `quoted` false it takes a word or a text alike, which suits file names; `key` therefore
    // refuses a text itself. The reference returned points into `tokens`.
    auto needOne = [&](bool quoted, const char* what) -> const Token& {
        if (operands != 1) throw fail("`" + name + "` takes " + what);
        const Token& operand = tokens[3];
        if (quoted && !operand.quoted) throw fail("`" + name + "` takes " + what);
        return operand;
    };
    if (verb.quoted) throw fail("expected a command name, not a text");
    if (name == "keys" || name == "line") {
        command.op = name == "keys" ? ScriptOp::Keys : ScriptOp::Line;
        command.text = needOne(true, "one text in double quotes").text;
    } else if (name == "key") {
        command.op = ScriptOp::Key;
        const Token& operand = needOne(false, "one key name");
        if (operand.quoted) throw fail("`key` takes a key name without quotes");
        command.text = operand.text;
    } else if (name == "codes") {
        command.op = ScriptOp::Codes;
        if (operands == 0) throw fail("`codes` takes one or more codes from 0 to 31");
        for (std::size_t i = 3; i < tokens.size(); ++i) {
            auto code = tokens[i].quoted ? std::nullopt : parseCode(tokens[i].text);
            if (!code) throw fail("`" + tokens[i].text + "` is not a code from 0 to 31");
            command.codes.push_back(*code);
        }
    } else if (name == "dump" || name == "screenshot") {
        command.op = name == "dump" ? ScriptOp::Dump : ScriptOp::Screenshot;
        command.text = needOne(false, "one file name").text;
        // Only a quoted "" gets here empty, as a word has at least one character.
        if (command.text.empty()) throw fail("`" + name + "` needs a file name");
    } else if (name == "dial") {
        command.op = ScriptOp::Dial;
        command.text = needOne(true, "one target in double quotes").text;
        if (command.text.find_first_not_of(" \t") == std::string::npos) throw fail("`dial` needs a target");
    } else if (name == "end") {
        command.op = ScriptOp::End;
        if (operands != 0) throw fail("`end` takes nothing after it");
    } else {
        throw fail("unknown command `" + name + "`");
    }
    return command;
}

std::string tooLong() {
    return "the script is longer than " + std::to_string(MAX_SCRIPT_BYTES) + " bytes (1 MiB), the most a script may be";
}

}  // namespace

Script parseScript(std::string_view source) {
    if (source.size() > MAX_SCRIPT_BYTES) throw ScriptError(0, tooLong());
    // Editors that write UTF-8 may put a byte-order mark first; it is no part of the script.
    if (source.starts_with(UTF8_BOM)) source.remove_prefix(UTF8_BOM.size());
    // Tested before the lines are split, because UTF-16 text is full of zero bytes and would
    // otherwise be reported as a NUL byte or a malformed one.
    if (source.starts_with("\xFF\xFE") || source.starts_with("\xFE\xFF"))
        throw ScriptError(1, "the script is not UTF-8 but UTF-16; save it as UTF-8");
    Script script;
    int lineNumber = 0;
    uint64_t previous = 0;
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        // For a last line without a line end this goes one past the size, which ends the loop.
        start = end + 1;
        ++lineNumber;
        // Accepts CR LF line ends. tokenize does not count a carriage return as a blank, so `end`
        // would otherwise be read with it attached and be unknown.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // NUL is valid UTF-8, so the check in tokenize does not cover it, and it would cut a file
        // name short once that is passed on as a C string.
        if (line.find('\0') != std::string_view::npos) throw ScriptError(lineNumber, "a NUL byte in the script");
        auto tokens = tokenize(line, lineNumber);
        if (tokens.empty()) continue;
        ScriptCommand command = parseCommand(tokens, lineNumber);
        // Equal times are allowed. PreparedScript::lastNs relies on this order, as it takes the
        // last step's time for the latest.
        if (command.atNs < previous) throw ScriptError(lineNumber, "time goes backwards (commands must be in time order)");
        previous = command.atNs;
        script.commands.push_back(std::move(command));
    }
    return script;
}

Script loadScript(const std::filesystem::path& path) {
    std::error_code ec;
    // With `ec` a path that cannot be examined gives false instead of an exception, and the open
    // below then reports it.
    if (std::filesystem::is_directory(path, ec)) throw ScriptError(0, "the script " + path.string() + " is a folder");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ScriptError(0, "cannot read the script " + path.string());
    // One byte past the limit says enough: the rest is never read.
    std::string content(MAX_SCRIPT_BYTES + 1, '\0');
    in.read(content.data(), std::streamsize(content.size()));
    // A file shorter than the buffer sets the end and fail flags, which is the normal case, so
    // only `bad` means a read error.
    if (in.bad()) throw ScriptError(0, "cannot read the script " + path.string());
    // A file over the limit keeps MAX_SCRIPT_BYTES + 1 bytes here, which is what makes parseScript
    // refuse it.
    content.resize(std::size_t(in.gcount()));
    return parseScript(content);
}

}  // namespace host::run
