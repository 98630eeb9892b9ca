// The script language: what each command parses to and how faults are reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "host/run/script.h"

namespace {

using host::run::parseScript;
using host::run::ScriptError;
using host::run::ScriptOp;

// One script holds each of the seven commands once, with the awkward spellings mixed in: a blank
// line, a tab before `at`, a CR before the newline, a time that ends in its dot, two commands at
// the same time and no newline after the last line.
TEST(Script, ParsesEveryCommand) {
    auto script = parseScript(
        "# a comment line\n"
        "\n"
        "at 0 keys \"ab \\\"c\\\" \\\\ d\\n\"   # trailing comment\n"
        "at 0.5 key alt+f7\n"
        "at 1.25 line \"ТЕСТ 123\"\n"
        "\tat 2 codes 0 31 27 5\r\n"
        "at 3 dump out/screen.txt\n"
        "at 3 screenshot \"my shot.png\"\n"
        "at 10. end");
    const auto& c = script.commands;
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].op, ScriptOp::Keys);
    // The script spells this text with three escapes, for the quote, the backslash and the
    // newline; the parser must hand back the characters they stand for.
    EXPECT_EQ(c[0].text, "ab \"c\" \\ d\n");
    EXPECT_EQ(c[0].atNs, 0u);
    EXPECT_EQ(c[0].lineNumber, 3);
    EXPECT_EQ(c[1].op, ScriptOp::Key);
    EXPECT_EQ(c[1].text, "alt+f7");
    EXPECT_EQ(c[1].atNs, 500'000'000u);
    EXPECT_EQ(c[2].op, ScriptOp::Line);
    EXPECT_EQ(c[2].text, "ТЕСТ 123");
    EXPECT_EQ(c[2].atNs, 1'250'000'000u);
    EXPECT_EQ(c[3].op, ScriptOp::Codes);
    // 0 and 31 are the ends of the accepted range; FaultsNameTheirLine has 32 refused. The CR
    // after the 5 must not stick to the last code.
    EXPECT_EQ(c[3].codes, (std::vector<uint8_t>{0, 31, 27, 5}));
    EXPECT_EQ(c[4].op, ScriptOp::Dump);
    EXPECT_EQ(c[4].text, "out/screen.txt");
    EXPECT_EQ(c[5].op, ScriptOp::Screenshot);
    EXPECT_EQ(c[5].text, "my shot.png");
    EXPECT_EQ(c[6].op, ScriptOp::End);
    EXPECT_EQ(c[6].atNs, 10'000'000'000u);
    EXPECT_EQ(c[6].lineNumber, 9);
}

// Digits past the ninth decimal are dropped, not rounded: 1.0000000019 gives 1'000'000'001, where
// rounding would give 1'000'000'002. Each time is used by two commands in a row, since an equal
// time must pass while an earlier one is a fault.
TEST(Script, TimesKeepNanosecondsAndMayRepeat) {
    struct Case {
        const char* time;
        uint64_t ns;
    } cases[] = {{"0", 0}, {"7", 7'000'000'000}, {".5", 500'000'000}, {"0.000000001", 1},
                 {"1.0000000019", 1'000'000'001}, {"3600", 3'600'000'000'000}};
    for (const auto& c : cases) {
        auto script = parseScript(std::string("at ") + c.time + " end\nat " + c.time + " end\n");
        ASSERT_EQ(script.commands.size(), 2u) << c.time;
        EXPECT_EQ(script.commands[0].atNs, c.ns) << c.time;
    }
}

// A line of nothing but spaces counts as blank, not as a command without its `at`.
TEST(Script, EmptyAndCommentOnlyScriptsHaveNoCommands) {
    EXPECT_TRUE(parseScript("").commands.empty());
    EXPECT_TRUE(parseScript("# nothing\n\n   \n").commands.empty());
}

// Runs each broken script through the parser and checks the line it blames and a part of the
// message. 99999999999 seconds is refused because it would be about 1e20 ns, more than 64 bits
// hold. Columns count from 1: in the `caf` script the bad byte follows 14 good ones, hence column
// 15.
TEST(Script, FaultsNameTheirLine) {
    struct Case {
        // A plain C string, so the parser sees a source up to its first NUL: the UTF-16 case
        // arrives as the three bytes FFh FEh `a`.
        const char* source;
        int line;
        // A part of the message, so the rest of its wording may change freely.
        const char* says;
    } cases[] = {
        {"at 1 jump", 1, "unknown command `jump`"},
        {"\nkeys \"a\"", 2, "starts with `at TIME`"},
        {"at", 1, "needs a command"},
        {"at 1", 1, "needs a command"},
        {"at -1 end", 1, "not a time"},
        {"at 1e3 end", 1, "not a time"},
        {"at 1.2.3 end", 1, "not a time"},
        {"at . end", 1, "not a time"},
        {"at \"1\" end", 1, "not a time"},
        {"at 99999999999 end", 1, "not a time"},
        {"at 2 end\nat 1 end", 2, "time goes backwards"},
        {"at 1 keys abc", 1, "one text in double quotes"},
        {"at 1 keys \"a\" \"b\"", 1, "one text in double quotes"},
        {"at 1 keys", 1, "one text in double quotes"},
        {"at 1 line \"abc", 1, "closing double quote"},
        {"at 1 line \"ab\\", 1, "closing double quote"},
        {"at 1 keys \"a\\tb\"", 1, "unknown escape \\t"},
        {"at 1 key", 1, "one key name"},
        {"at 1 key \"enter\"", 1, "without quotes"},
        {"at 1 key enter tab", 1, "one key name"},
        {"at 1 codes", 1, "one or more codes"},
        {"at 1 codes 32", 1, "`32` is not a code"},
        {"at 1 codes 1 x", 1, "`x` is not a code"},
        {"at 1 codes -1", 1, "`-1` is not a code"},
        {"at 1 codes 007", 1, "`007` is not a code"},
        {"at 1 dump", 1, "one file name"},
        {"at 1 dump \"\"", 1, "needs a file name"},
        {"at 1 dump a b", 1, "one file name"},
        {"at 1 end now", 1, "takes nothing"},
        {"at 1 \"end\"", 1, "not a text"},
        {"at 1 keys \"caf\xE9\"", 1, "the script is not UTF-8 (byte E9h in column 15)"},
        {"at 1 end\nat 2 dump \xC3(x", 2, "not UTF-8 (byte C3h in column 11)"},
        {"at 1 keys \"\xED\xA0\x80\"", 1, "not UTF-8 (byte EDh"},
        {"\xFF\xFE" "a\0t\0", 1, "not UTF-8 but UTF-16"},
    };
    for (const auto& c : cases) {
        try {
            parseScript(c.source);
            // Reached when the parser accepts a broken script; it records the failure and the loop
            // goes on to the next case.
            ADD_FAILURE() << "no fault for: " << c.source;
        } catch (const ScriptError& e) {
            EXPECT_EQ(e.lineNumber(), c.line) << c.source;
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.source << " -> " << e.what();
            EXPECT_EQ(std::string(e.what()).rfind("line " + std::to_string(c.line) + ": ", 0), 0u) << e.what();
        }
    }
}

TEST(Script, AByteOrderMarkAtTheStartIsNoPartOfTheScript) {
    // The literal is split after the mark because `a` is a hex digit and would otherwise be read
    // as part of the \xBF escape.
    auto script = parseScript("\xEF\xBB\xBF" "at 1 keys \"Ж\"\nat 2 end\n");
    ASSERT_EQ(script.commands.size(), 2u);
    EXPECT_EQ(script.commands[0].text, "Ж");
    EXPECT_EQ(script.commands[1].lineNumber, 2);
    EXPECT_TRUE(parseScript("\xEF\xBB\xBF").commands.empty());
    EXPECT_THROW(parseScript("at 1 end\n\xEF\xBB\xBF" "at 2 end\n"), ScriptError) << "only at the start";
}

// The UTF-8 check spares comments, both one that fills its line and one after a command; the same
// E9h inside a quoted text is a fault.
TEST(Script, BytesOfAnotherEncodingInACommentAreIgnored) {
    EXPECT_EQ(parseScript("# caf\xE9\nat 1 end # na\xEFve\n").commands.size(), 1u);
}

TEST(Script, RefusesANulByte) {
    // The length is given because a view made from the bare literal would end at the NUL. The
    // script would then break off after `"a` and throw for its missing quote, and the test would
    // pass for the wrong reason.
    EXPECT_THROW(parseScript(std::string_view("at 1 keys \"a\0b\"", 15)), ScriptError);
}

TEST(Script, LoadReportsAnUnreadableFile) {
    auto dir = std::filesystem::temp_directory_path() / ("zeltar_script_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before loadScript reads it.
        std::ofstream(dir / "ok.txt") << "at 1 end\n";
    }
    EXPECT_EQ(host::run::loadScript(dir / "ok.txt").commands.size(), 1u);
    EXPECT_THROW(host::run::loadScript(dir / "missing.txt"), ScriptError);
    // On Linux a folder can be opened for reading and fails only when it is read, so this covers a
    // different failure from the missing file.
    EXPECT_THROW(host::run::loadScript(dir), ScriptError);
    std::filesystem::remove_all(dir);
}

// A script may be as long as the limit and not a byte longer, whether it is read from a file or
// given whole.
TEST(Script, AScriptIsAtMostItsLimitLong) {
    const std::string command = "at 1 end\n";
    // The 2 stands for the `#` and the final newline: 9 bytes of command, 1, the limit less 11,
    // and 1 add up to the limit.
    std::string atTheLimit = command + "#" + std::string(host::run::MAX_SCRIPT_BYTES - command.size() - 2, 'x') + "\n";
    ASSERT_EQ(atTheLimit.size(), host::run::MAX_SCRIPT_BYTES);
    EXPECT_EQ(parseScript(atTheLimit).commands.size(), 1u);
    auto dir = std::filesystem::temp_directory_path() / ("zeltar_script_limit_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "limit.txt", std::ios::binary) << atTheLimit;
    EXPECT_EQ(host::run::loadScript(dir / "limit.txt").commands.size(), 1u);
    // The extra byte is just an empty line, which is valid in itself, so the length alone can
    // cause the fault.
    std::ofstream(dir / "over.txt", std::ios::binary) << atTheLimit << '\n';
    EXPECT_THROW(host::run::loadScript(dir / "over.txt"), ScriptError);
    EXPECT_THROW(parseScript(atTheLimit + '\n'), ScriptError);
    std::filesystem::remove_all(dir);
}

}  // namespace
