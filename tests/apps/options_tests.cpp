// The runner's command line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "apps/zeltar/options.h"

namespace {

using zeltar::parseOptions;

// Checks how a list of command-line words becomes a set of options or a refusal with a reason, by
// calling the parser directly, so no runner starts. The calls go through this helper, which hands
// the parser a throwaway string when the test passes no error pointer. Tests of accepted input
// stop if no options come back, before they read fields in detail; tests of refused input walk
// tables of arguments paired with text the reason must contain. The tests that need files make a
// folder named after the process and remove it at the end. The remaining tests search the help
// text for words it must keep.
std::optional<zeltar::Options> parse(std::vector<std::string> args, std::string* error = nullptr) {
    std::string ignored;
    return parseOptions(args, error ? *error : ignored);
}

// The two forms are the value as the next word and the value after an equals sign. In --drive=D=/d
// only the first equals sign ends the option name; the second belongs to the value.
TEST(RunnerOptions, TakesEveryOptionInBothForms) {
    auto options = parse({"--headless", "--script", "s.txt", "--line=none", "--drive", "b=/tmp/x", "--drive=D=/d",
                          "--clock", "1992-02-29T23:59", "condrv x", "linerecv"});
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->headless);
    EXPECT_EQ(options->script, std::filesystem::path("s.txt"));
    EXPECT_EQ(options->line, "none");
    // The drive was given as a small b and is looked up as B, so letters are folded to capitals
    // before they become keys.
    EXPECT_EQ(options->drives.at('B'), "/tmp/x");
    EXPECT_EQ(options->drives.at('D'), "/d");
    // This must stop the test, because the lines below dereference the clock.
    ASSERT_TRUE(options->clock);
    EXPECT_EQ(options->clock->year, 1992);
    EXPECT_EQ(options->clock->month, 2);
    EXPECT_EQ(options->clock->day, 29);
    EXPECT_EQ(options->clock->hour, 23);
    EXPECT_EQ(options->clock->minute, 59);
    // Words that are neither options nor option values are kept in order. A word with a blank in
    // it stays one command line, program and argument together.
    EXPECT_EQ(options->commandLines, (std::vector<std::string>{"condrv x", "linerecv"}));
}

TEST(RunnerOptions, ThePhoneBookAndTheSearchByName) {
    const auto options = parse({"--phonebook", "book.csv", "--itelex-find=telex club"});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->phoneBook, std::filesystem::path("book.csv"));
    EXPECT_EQ(options->find, "telex club");
    // Without the option the search is absent altogether, which a caller can tell from a search
    // for some text.
    EXPECT_FALSE(parse({})->find);
}

// After a bare double dash each word is a command line, even one spelled like an option, so --help
// must not set the help flag here.
TEST(RunnerOptions, DefaultsAndCommandLinesAfterDoubleDash) {
    auto options = parse({"--", "--help", "-x"});
    ASSERT_TRUE(options);
    EXPECT_FALSE(options->help);
    EXPECT_FALSE(options->headless);
    EXPECT_EQ(options->line, "sim");
    EXPECT_FALSE(options->clock);
    EXPECT_EQ(options->commandLines, (std::vector<std::string>{"--help", "-x"}));
    // The counterpart of the check above: without the double dash the same word does set the flag.
    EXPECT_TRUE(parse({"--help"})->help);
}

TEST(RunnerOptions, RefusesBadOptionsWithAReason) {
    // Each row is a whole command line and a fragment of its refusal. The size rows fall on both
    // sides of 1 to 1024 (0 and 2000) and add a number with a trailing letter. The repeated drive
    // is given once as B and once as b, so duplicates are found after the letter is folded.
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--bogus"}, "unknown option --bogus"},
        {{"-h"}, "unknown option -h"},
        {{"--script"}, "needs a value"},
        {{"--script="}, "needs a file name"},
        {{"--headless=yes"}, "takes no value"},
        {{"--trace="}, "needs a file name"},
        {{"--trace-max", "0"}, "a size in MB from 1 to 1024"},
        {{"--trace-max", "2000"}, "a size in MB from 1 to 1024"},
        {{"--trace-max", "4M"}, "a size in MB from 1 to 1024"},
        {{"--drive", "B"}, "X=FOLDER"},
        {{"--drive", "1=/x"}, "X=FOLDER"},
        {{"--drive", "B="}, "X=FOLDER"},
        {{"--drive", "B=/a", "--drive", "b=/b"}, "given twice"},
        {{"--clock", "1990-04-31T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-02-29T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1979-12-31T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "2100-01-01T00:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01T24:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01T10:60"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-1-01T10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01 10:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--clock", "1990-01-01T10:00:00"}, "YYYY-MM-DDTHH:MM"},
        {{"--headless", ""}, "an empty command line names no program"},
        {{"linerecv", " \t"}, "an empty command line names no program"},
        {{"--", ""}, "an empty command line names no program"},
        {{" /x"}, "the command line ` /x` names no program"},
        {{"--phonebook="}, "needs a file name"},
        {{"--phonebook"}, "needs a value"},
        {{"--itelex-find"}, "needs a value"},
    };
    // The error string is new for each row, so a reason left by one row cannot satisfy the next.
    // Every row needs at least one word, since the first one labels a failure.
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse(c.args, &error)) << c.args[0];
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(RunnerOptions, TheItelexOptionsAndThePinThatIsNeverSaid) {
    const auto dir = std::filesystem::temp_directory_path() / ("zeltar-pin." + std::to_string(::getpid()));
    // The two files below are written through temporary streams that close at the end of their
    // statements, so the contents are on disk before the parser opens them. The good file has
    // blanks around its number, which the parser must skip; the bad one holds 98765, above the
    // limit of 65535.
    std::filesystem::create_directories(dir);
    { std::ofstream(dir / "pin") << " 4242 \n"; }
    { std::ofstream(dir / "bad") << "98765\n"; }
    auto options = parse({"--line", "itelex-listen:134", "--itelex-code=mtk2", "--answerback", "zeltar 12",
                          "--itelex-directory", "a.example,b.example:1", "--itelex-number", "4711",
                          "--itelex-pin-file", (dir / "pin").string()});
    ASSERT_TRUE(options);
    EXPECT_EQ(options->itelex.call.code, host::itelex::CodeChoice::Mtk2);
    // The answerback was given in small letters and is stored in capitals.
    EXPECT_EQ(options->itelex.call.answerback, "ZELTAR 12");
    ASSERT_EQ(options->itelex.directory.size(), 2u);
    EXPECT_EQ(options->itelex.directory[1].port, 1);
    EXPECT_EQ(options->itelex.number, 4711u);
    EXPECT_EQ(options->itelex.pin, 4242);
    EXPECT_TRUE(parse({})->itelex.call.answerback.starts_with("ZELTAR"));

    // The member's set-up: one line that answers on its port, registered, and dials.
    auto member = parse({"--line", "itelex", "--itelex-listen", "0.0.0.0:134", "--itelex-number", "4711", "--itelex-pin",
                         "4242", "--itelex-call", "127.0.0.1:135/7", "--itelex-redial", "3"});
    ASSERT_TRUE(member);
    // The plain line name and the separate listen option are folded into one line description, the
    // same form that can be given directly to --line.
    EXPECT_EQ(member->line, "itelex-listen:0.0.0.0:134");
    ASSERT_TRUE(member->itelex.callAtStart);
    EXPECT_EQ(member->itelex.callAtStart->host, "127.0.0.1");
    EXPECT_EQ(member->itelex.callAtStart->port, 135);
    // The call target is split into host, port and extension; the extension stays text while the
    // port becomes a number.
    EXPECT_EQ(member->itelex.callAtStart->extension, "7");
    EXPECT_EQ(member->itelex.redials, 3);
    auto behindARouter = parse({"--line", "itelex", "--itelex-centralex", "relay.example", "--itelex-number", "4711",
                                "--itelex-pin", "4242"});
    ASSERT_TRUE(behindARouter);
    EXPECT_EQ(behindARouter->line, "itelex-centralex:relay.example");
    auto dialsOnly = parse({"--line", "itelex", "--itelex-call", "4711"});
    ASSERT_TRUE(dialsOnly);
    // With only a call to make, there is nothing to fold in and the line name stays as given.
    EXPECT_EQ(dialsOnly->line, "itelex");
    EXPECT_EQ(dialsOnly->itelex.callAtStart->kind, host::calls::DialTarget::Kind::Number);

    // Several rows sit just past a limit or break a pairing: 21 letters where 20 are allowed, port
    // 99999, a number without its PIN, and a listen port together with a centralex.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } bad[] = {
        {{"--itelex-code", "baudot"}, "--itelex-code takes ita2, mtk2 or auto"},
        {{"--answerback", "HELLO!"}, "--answerback takes letters"},
        {{"--answerback", std::string(21, 'A')}, "1 to 20 characters"},
        {{"--line", "itelex-listen:134", "--itelex-number", "4711"}, "go together"},
        {{"--line", "itelex:4711", "--itelex-number", "1", "--itelex-pin", "5"}, "go with --line itelex and --itelex-listen"},
        {{"--line", "itelex", "--itelex-number", "1", "--itelex-pin", "5"}, "go with --line itelex and --itelex-listen"},
        {{"--line", "itelex", "--itelex-listen", "134", "--itelex-centralex", "relay.example"}, "not both"},
        {{"--line", "sim", "--itelex-listen", "134"}, "go with --line itelex"},
        {{"--line", "sim", "--itelex-call", "4711"}, "--itelex-call goes with --line itelex"},
        {{"--line", "itelex:4711", "--itelex-call", "4712"}, "give one"},
        {{"--line", "itelex", "--itelex-call", "host:99999"}, "--itelex-call host:99999: "},
        {{"--line", "itelex", "--itelex-redial", "x"}, "--itelex-redial takes"},
        {{"--line", "itelex", "--itelex-listen", "134", "--itelex-listen", "135"}, "given twice"},
        {{"--line", "itelex-listen:134", "--itelex-pin", "77777"}, "--itelex-pin takes a number from 1 to 65535"},
        {{"--line", "itelex-listen:134", "--itelex-pin-file", (dir / "bad").string()}, "does not hold a PIN"},
        {{"--line", "itelex-listen:134", "--itelex-pin", "1", "--itelex-pin", "2"}, "given twice"},
    };
    for (const auto& c : bad) {
        std::string error;
        EXPECT_FALSE(parse(c.args, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        // Both refused PINs are searched for in every message, the one from the command line and
        // the one from the bad file. A reason may name the option or the file, but not repeat the
        // value.
        for (const char* secret : {"77777", "98765"}) EXPECT_EQ(error.find(secret), std::string::npos) << error;
    }
    std::filesystem::remove_all(dir);
}

// A PIN file that is not a file is refused as it is, without a byte read: a FIFO (one that nobody
// writes would hold the start for ever; here a PIN waits in it, and is not taken either), a
// folder, a device. One that is not there is named with the reason.
TEST(RunnerOptions, APinFileThatIsNoFileIsRefusedAtOnce) {
    const auto dir = std::filesystem::temp_directory_path() / ("zeltar-pin-kinds." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto fifo = dir / "pin.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening for both reading and writing lets the open succeed on Linux with no other process at
    // the far end. The non-blocking flag also makes the read at the end fail rather than hang if
    // the bytes are gone.
    const int bothEnds = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);  // a writer, and room
    ASSERT_GE(bothEnds, 0);
    // Five bytes of PIN and line feed plus 59 blanks make 64, the size of the buffer that reads
    // them back below.
    const std::string waiting = "4242\n" + std::string(59, ' ');  // as much as a PIN file's start
    ASSERT_EQ(::write(bothEnds, waiting.data(), waiting.size()), ssize_t(waiting.size()));
    const struct {
        std::filesystem::path file;
        std::string message;
    } cases[] = {
        {fifo, fifo.string() + " is a pipe, not a regular file"},
        {dir, dir.string() + " is a folder, not a regular file"},
        {"/dev/null", "/dev/null is a device, not a regular file"},
        {dir / "missing", "cannot read " + (dir / "missing").string() + " (No such file or directory)"},
    };
    for (const auto& c : cases) {
        std::string error;
        // The number is given as well, so the PIN file is the only thing left to refuse.
        EXPECT_FALSE(parse({"--line", "itelex-listen:134", "--itelex-number", "4711", "--itelex-pin-file", c.file.string()}, &error))
            << c.file;
        // The whole message is compared here, not a fragment, so the option name, the path and the
        // kind of file must all match.
        EXPECT_EQ(error, "--itelex-pin-file: " + c.message);
    }
    char left[64];
    // A full count of 64 proves the parser took nothing; any byte it had consumed would shorten
    // the read or make it fail.
    EXPECT_EQ(::read(bothEnds, left, sizeof left), ssize_t(waiting.size()));  // nothing was read from the FIFO
    ::close(bothEnds);
    std::filesystem::remove_all(dir);
}

TEST(RunnerOptions, ClockTakesDosDatesAndRangeEnds) {
    // Both ends of the accepted range are included, and 2000 is a leap year because it divides by
    // 400.
    for (const char* text : {"1980-01-01T00:00", "2099-12-31T23:59", "2000-02-29T12:00", "1990-12-31T00:00"})
        EXPECT_TRUE(zeltar::parseClock(text)) << text;
    // This year lies before the range, and is no leap year either, as it divides by 100 but not by
    // 400.
    EXPECT_FALSE(zeltar::parseClock("1900-02-29T12:00"));
}

TEST(RunnerOptions, UsageNamesEveryOption) {
    std::string text = zeltar::usage();
    for (const char* option : {"--headless", "--script", "--line", "--drive", "--clock", "--help", "--itelex-code",
                               "--answerback", "--itelex-directory", "--itelex-number", "--itelex-pin-file",
                               "--itelex-pin", "itelex:NUMBER", "itelex-centralex:", "--phonebook", "--itelex-find"})
        EXPECT_NE(text.find(option), std::string::npos) << option;
}

TEST(RunnerOptions, UsageListsTheTerminalsKeys) {
    const std::string text = zeltar::usage();
    // The last two entries are not keys but words the help must also contain.
    for (const char* key : {"Ctrl+A 1", "Ctrl+A 7", "Ctrl+A 0", "Ctrl+A s", "Ctrl+A h", "Ctrl+A ?", "Ctrl+A e", "Ctrl+A w",
                            "Ctrl+A i", "Ctrl+A d", "Ctrl+A r", "Ctrl+A f", "Ctrl+A p", "Ctrl+A z", "Ctrl+A Ctrl+A", "F12", "Ctrl+\\", "UTF-8", "real time"})
        EXPECT_NE(text.find(key), std::string::npos) << key;
}

// Each cause of status 2 is in the exit summary, so that --help tells why nothing started.
TEST(RunnerOptions, UsageNamesEveryCauseOfStatusTwo) {
    std::string text = zeltar::usage();
    // Only the text from this heading on counts, so a cause mentioned earlier in the help does not
    // pass. If the heading is gone, substr throws and the test fails.
    text = text.substr(text.find("Exit status:"));
    // Line breaks become blanks so that a cause wrapped over two lines is still found. Indentation
    // after the break would leave extra blanks and hide it.
    for (char& c : text)
        if (c == '\n') c = ' ';
    for (const char* cause : {"bad options", "empty COMMANDLINE", "bad script", "drive folder that is not there",
                              "another station holds", "a station cannot write (read-only, full)", "--printer,", "--trace,",
                              "PIN file", "--phonebook or i-Telex PIN file", "a line that cannot be had"})
        EXPECT_NE(text.find(cause), std::string::npos) << cause;
}

}  // namespace

namespace {

TEST(RunnerOptions, SendTakesADestinationAndAFileEachTimeAndRunsWithoutTheTerminal) {
    auto options = parse({"--line", "itelex:127.0.0.1", "--send", "OFFICE", "a.txt", "--send", "[::1]:134/7", "b.txt",
                          "--send-retry", "0,2"});
    ASSERT_TRUE(options);
    // No --headless was given: sending turns it on by itself, and the defaults below show it
    // otherwise off.
    EXPECT_TRUE(options->headless);
    // The count is checked first because the lines below index both entries.
    ASSERT_EQ(options->sends.size(), 2u);
    EXPECT_EQ(options->sends[0].destination, "OFFICE");
    EXPECT_EQ(options->sends[0].file, "a.txt");
    // The destination is kept exactly as typed, with brackets, port and extension unsplit.
    EXPECT_EQ(options->sends[1].destination, "[::1]:134/7");
    EXPECT_EQ(options->sends[1].file, "b.txt");
    // The value is a count, then a pause in minutes, and a count of zero is accepted.
    EXPECT_EQ(options->sendRetry.count, 0);
    EXPECT_EQ(options->sendRetry.pause, std::chrono::minutes(2));
    const auto defaults = parse({});
    EXPECT_EQ(defaults->sendRetry.count, 3);
    EXPECT_EQ(defaults->sendRetry.pause, std::chrono::minutes(5));
    EXPECT_FALSE(defaults->headless);

    // The rows are a missing file, the equals form (refused even with a word after it), an empty
    // destination, a retry without its pause, a count that is no number, and a count of 100.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--send", "12345"}, {"--send=12345", "a.txt"}, {"--send", "", "a.txt"}, {"--send-retry", "3"},
             {"--send-retry", "x,5"}, {"--send-retry", "100,5"}}) {
        std::string error;
        EXPECT_FALSE(parse(args, &error)) << args[0];
        // This text also begins --send-retry, so one search covers the refusals of both options.
        EXPECT_NE(error.find("--send"), std::string::npos) << error;
    }
    const std::string text = zeltar::usage();
    for (const char* words : {"--send DESTINATION FILE", "--send-retry COUNT,MINUTES", "10 busy", "12 wrong station",
                              "13 no", "14 failed", "SENT or FAILED"})
        EXPECT_NE(text.find(words), std::string::npos) << words;
}

}  // namespace
