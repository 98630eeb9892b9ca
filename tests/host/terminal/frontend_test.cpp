#include "host/terminal/terminal_front_end.h"

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/host/fake_edge.h"
#include "host/terminal/key_table.h"
#include "fake_terminal.h"
#include "frontend_fixture.h"
#include "machine/keyboard_layout.h"
#include "machine/line.h"

namespace host::terminal {
namespace {

std::vector<uint8_t> keyCodes(std::string_view name) {
    return machine::scanCodesForKeyName(name).value_or(std::vector<uint8_t>{});
}

TEST_F(FrontEndTest, KeysArriveAsScanCodesOneAtATimeInOrder) {
    type("\x1b[21~\r", 2);  // F10, Enter
    std::vector<uint8_t> expected = keyCodes("f10");
    const auto enter = keyCodes("enter");
    expected.insert(expected.end(), enter.begin(), enter.end());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(edge.scans, expected);
    // Each code came at its own time, and Enter a key gap after F10.
    for (std::size_t i = 1; i < edge.scanTimes.size(); ++i) EXPECT_GT(edge.scanTimes[i], edge.scanTimes[i - 1]) << i;
    EXPECT_EQ(edge.scanTimes[keyCodes("f10").size()] - edge.scanTimes[0], machine::Typist::KEY_GAP_NS);
}

// A paste arrives faster than any program reads; while the BIOS key buffer is full the keys wait,
// and every character is typed in the end, in order.
TEST_F(FrontEndTest, APasteWaitsWhileTheKeyBufferIsFullAndLosesNothing) {
    std::string text;
    while (text.size() < 243) text += "RYRY 0123456789 THE QUICK BROWN FOX ";
    text.resize(243);
    std::vector<uint8_t> expected;
    bool cyrillic = false;
    for (char c : text) {
        const auto codes = machine::scanCodesForByte(uint8_t(c), cyrillic);
        ASSERT_FALSE(codes.empty()) << c;
        expected.insert(expected.end(), codes.begin(), codes.end());
    }
    edge.bufferFull = true;
    ASSERT_EQ(::write(keys[1], text.data(), text.size()), ssize_t(text.size()));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (edge.postedCount() < text.size() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    edge.runPosted();
    edge.advance(10'000'000'000);  // nobody reads for ten seconds
    EXPECT_TRUE(edge.scans.empty());
    edge.bufferFull = false;
    edge.runAll();
    EXPECT_EQ(edge.scans, expected);
}

// A bracketed paste is typed one character a line character time apart, behind the keys the
// operator presses meanwhile: F10 read after the paste is typed first. A control key inside the
// paste is text of the paste, not the operator's: it does nothing.
TEST_F(FrontEndTest, APasteGoesAtTheLinesPaceBehindTheOperatorsKeys) {
    type("\x1b[200~AB\x1c\rC\x1b[201~\x1b[21~", 2);  // the paste, then F10
    EXPECT_EQ(edge.stops, 0);
    std::vector<uint8_t> expected = keyCodes("f10");
    std::vector<std::size_t> pastedAt;  // where each pasted keystroke starts in the scan codes
    bool cyrillic = false;
    for (char c : std::string("AB\rC")) {
        pastedAt.push_back(expected.size());
        const auto codes = machine::scanCodesForByte(uint8_t(c), cyrillic);
        expected.insert(expected.end(), codes.begin(), codes.end());
    }
    EXPECT_EQ(edge.scans, expected);
    for (std::size_t i = 1; i < pastedAt.size(); ++i)
        EXPECT_GE(edge.scanTimes[pastedAt[i]] - edge.scanTimes[pastedAt[i - 1]], machine::LineFrame{}.characterNs()) << i;
}

// A paste the run does not wait for: how much of it was never typed is told at the end.
TEST_F(FrontEndTest, APasteCutShortSaysHowMuchWasNotSent) {
    edge.bufferFull = true;  // nobody reads keys
    const std::string paste = "\x1b[200~HELLO\x1b[201~";
    ASSERT_EQ(::write(keys[1], paste.data(), paste.size()), ssize_t(paste.size()));
    ASSERT_TRUE(edge.pumpUntil([&] { return edge.timed->size() > 0; }));
    edge.advance(10'000'000'000);
    EXPECT_TRUE(edge.scans.empty());
    frontEnd->stop();
    EXPECT_EQ(frontEnd->pasteNotSent(), 5u);
}

// What the end tells is what of the paste has not reached the line: typed into the program is
// not yet sent. Register shifts and the line feed after a carriage return are no characters.
TEST_F(FrontEndTest, APastesCountIsWhatHasNotReachedTheLine) {
    const std::string paste = "\x1b[200~HE\rLLO\x1b[201~";
    ASSERT_EQ(::write(keys[1], paste.data(), paste.size()), ssize_t(paste.size()));
    ASSERT_TRUE(edge.pumpUntil([&] { return edge.timed->size() > 0; }));
    edge.advance(10'000'000'000);  // all six typed
    const uint8_t latinShift = 0x1F, h = 0x14, e = 0x01, carriageReturn = 0x08, lineFeed = 0x02;
    for (uint8_t code : {latinShift, h, e, carriageReturn, lineFeed}) edge.sent(code);
    frontEnd->stop();
    EXPECT_EQ(frontEnd->pasteNotSent(), 3u);  // LLO: typed, never sent
}

// A paste longer than the queue takes: the characters beyond it are told at once, and the end
// counts them once among what was not sent, never more than the paste had.
TEST_F(FrontEndTest, APasteBeyondTheQueueIsCountedOnce) {
    edge.bufferFull = true;  // nobody reads keys
    const std::size_t length = PasteQueue::MAX_WAITING + 100;
    const std::string paste = "\x1b[200~" + std::string(length, 'A') + "\x1b[201~";
    std::thread writer([&] { ASSERT_EQ(::write(keys[1], paste.data(), paste.size()), ssize_t(paste.size())); });
    auto toldBeyond = [&] {  // "paste: N characters more than 65536 waiting were not sent", summed
        std::size_t told = 0;
        for (const auto& report : edge.reports) {
            EXPECT_NE(report.find(" characters more than 65536 waiting were not sent"), std::string::npos) << report;
            told += std::size_t(std::atol(report.c_str() + std::strlen("paste: ")));
        }
        return told;
    };
    EXPECT_TRUE(edge.pumpUntil([&] { return toldBeyond() >= 100; }));
    writer.join();
    edge.runPosted();
    EXPECT_EQ(toldBeyond(), 100u);
    frontEnd->stop();
    EXPECT_EQ(frontEnd->pasteNotSent(), length);
}

// What is written once the terminal is given back: the console text a program left, never the
// rows it painted in colours of its own (the station's frame, its panes, and the run-time error
// written over them), however the run ended.
TEST_F(FrontEndTest, OnlyConsoleTextIsWrittenAfterTheTerminalIsGivenBack) {
    auto put = [&](int row, std::string_view text, uint8_t attribute) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            edge.snapshot.cells[(row * machine::SCREEN_COLUMNS + int(i)) * 2] = uint8_t(text[i]);
            edge.snapshot.cells[(row * machine::SCREEN_COLUMNS + int(i)) * 2 + 1] = attribute;
        }
    };
    struct Case {
        const char* name;
        std::vector<std::tuple<int, std::string, uint8_t>> rows;
        std::string written;
    };
    const Case cases[] = {
        {"a banner", {{0, "BANNER", 0x07}, {2, "DATE", 0x0F}}, "BANNER\n\nDATE\n"},
        {"the station's frame with a run-time error",
         {{0, std::string(80, '='), 0x30}, {1, "Runtime error 5 at 0000:0000.", 0x1F}, {24, std::string(80, '='), 0x30}},
         ""},
        {"a painted screen with text below", {{0, "PANE", 0x1F}, {3, "C:\\>", 0x07}}, "\n\n\nC:\\>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        edge.snapshot = {};
        for (int row = 0; row < machine::SCREEN_ROWS; ++row) put(row, std::string(80, ' '), 0x07);
        for (const auto& [row, text, attribute] : c.rows) put(row, text, attribute);
        openFor({80, 25});
        drawn();
        frontEnd->stop();
        EXPECT_EQ(drawn(), c.written);
    }
}

TEST_F(FrontEndTest, LoneEscIsDeliveredAfterTheTimeout) {
    type("\x1b", 1);
    EXPECT_EQ(edge.scans, keyCodes("esc"));
}

// Ctrl+\\ and Ctrl+C twice are the operator's interrupt: the process gets a SIGINT, which the
// stop service takes as it takes one from outside (the run stops in order and ends by SIGINT).
std::atomic<int> interruptsSeen{0};

TEST_F(FrontEndTest, HostKeysInterruptTheRun) {
    interruptsSeen = 0;
    struct sigaction counting{}, previous{};
    counting.sa_handler = [](int) { ++interruptsSeen; };
    ASSERT_EQ(::sigaction(SIGINT, &counting, &previous), 0);
    auto interruptsReach = [](int n) {
        for (int i = 0; i < 500 && interruptsSeen < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return interruptsSeen.load() == n;
    };
    type("\x1c", 1);
    EXPECT_TRUE(interruptsReach(1));
    EXPECT_TRUE(edge.scans.empty());

    // Ctrl+C once goes to the machine; twice in a row interrupts.
    type("\x03", 1);
    EXPECT_TRUE(interruptsReach(1));
    EXPECT_EQ(edge.scans, (std::vector<uint8_t>{platform::SCAN_CTRL, 0x2E, 0xAE, platform::SCAN_CTRL | platform::BREAK_BIT}));
    type("\x03", 1);
    EXPECT_TRUE(interruptsReach(2));
    openFor({80, 25});
    type("\x03\x03", 2);
    EXPECT_TRUE(interruptsReach(3));
    EXPECT_EQ(edge.stops, 0);  // the stop service, not the key, stops the machine
    ::sigaction(SIGINT, &previous, nullptr);
}

// A line that makes calls, as the front end sees it.
struct FakeCallKey : CallKey {
    std::string callKeyAction() const override { return action; }
    void pressCallKey() override { ++presses; }
    bool askWhoAreYou() override { return ++asked > 0; }
    bool sendAnswerback() override { return ++answerbacks > 0; }
    std::string action = "end the call";
    int presses = 0, asked = 0, answerbacks = 0;
};

TEST_F(FrontEndTest, F11IsTheLinesCallKeyAndTheRowBelowSaysWhatItDoes) {
    // The runner hands the front end its line before start; here the fixture has opened it, and
    // no key has been typed yet.
    FakeCallKey line;
    frontEnd->useCallKey(&line);
    type("\x1b[23~", 1);
    EXPECT_EQ(line.presses, 1);
    type("\x01" "e", 1);  // its second way in
    EXPECT_EQ(line.presses, 2);
    type("\x01" "w" "\x01" "i", 2);  // the answerback keys
    EXPECT_EQ(line.asked, 1);
    EXPECT_EQ(line.answerbacks, 1);
    EXPECT_TRUE(edge.scans.empty());  // not keys of the ZELTAR keyboard

    edge.report("i-Telex: connected to telex.example:134 (PEER)");
    frontEnd->frame();
    EXPECT_NE(drawn().find("ZELTAR - i-Telex: connected to telex.example:134 (PEER)  [F11: end the call]"),
              std::string::npos);
    line.action = "call again";
    frontEnd->frame();
    EXPECT_NE(drawn().find("(PEER)  [F11: call again]"), std::string::npos);
}

TEST_F(FrontEndTest, BothShiftsHotKeys) {
    type("\x1b[24~\x1d", 2);  // F12, Ctrl+]
    std::vector<uint8_t> expected = keyCodes("both-shifts");
    ASSERT_FALSE(expected.empty());
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(edge.scans, expected);
}

TEST_F(FrontEndTest, FrameDrawsTheScreenAndNotices) {
    edge.snapshot.cells[0] = 'Z';
    edge.snapshot.cells[1] = 0x1F;
    frontEnd->frame();
    test::FakeTerminal term(80, 25);
    term.write(drawn());
    EXPECT_EQ(term.at(0, 0).ch, U'Z');
    frontEnd->frame();
    EXPECT_EQ(drawn(), "");  // nothing changed, nothing written

    edge.report("line lost: /dev/ttyUSB0\n");
    frontEnd->frame();
    EXPECT_NE(drawn().find("\x1b]2;ZELTAR - line lost: /dev/ttyUSB0 \x07"), std::string::npos);
}

// While the terminal shows the screen, a notice said on standard error would land in its cells:
// it is kept and said once the terminal is given back, in order; before the start it is said at once.
TEST_F(FrontEndTest, NoticesAreSaidOnStandardErrorOnceTheTerminalIsGivenBack) {
    std::ostringstream err;
    frontEnd->notice("line lost: /dev/ttyUSB0", err);
    frontEnd->notice("line back: /dev/ttyUSB0", err);
    EXPECT_EQ(err.str(), "");
    frontEnd->stop();
    EXPECT_EQ(err.str(), "zeltar: line lost: /dev/ttyUSB0\nzeltar: line back: /dev/ttyUSB0\n");

    TerminalFrontEnd notStarted(TerminalOptions{});
    std::ostringstream direct;
    notStarted.notice("drive B: the folder /b is full", direct);
    EXPECT_EQ(direct.str(), "zeltar: drive B: the folder /b is full\n");
}

TEST_F(FrontEndTest, DisplaySwitchedOffBlanksOnlyAfterAWhile) {
    edge.snapshot.cells[0] = 'Z';
    frontEnd->frame();
    (void)drawn();
    edge.snapshot.displayOn = false;
    frontEnd->frame();
    EXPECT_EQ(drawn(), "");  // a short switch-off keeps the picture
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    frontEnd->frame();
    test::FakeTerminal term(80, 25);
    term.write("Z");
    term.row = 0, term.column = 0;
    term.write(drawn());
    EXPECT_EQ(term.at(0, 0).ch, U' ');
}

// Ctrl+A then a plain key types the station keys a desktop may take for itself.
TEST_F(FrontEndTest, CtrlAThenAPlainKeyTypesTheStationKeys) {
    type("\x01" "5" "\x01" "0" "\x01\x01" "\x01s", 4);
    std::vector<uint8_t> expected;
    for (const char* name : {"alt+f5", "f10", "ctrl+a", "both-shifts"}) {
        const auto codes = std::string(name) == "ctrl+a"
                               ? std::vector<uint8_t>{platform::SCAN_CTRL, 0x1E, 0x9E, platform::SCAN_CTRL | platform::BREAK_BIT}
                               : keyCodes(name);
        ASSERT_FALSE(codes.empty()) << name;
        expected.insert(expected.end(), codes.begin(), codes.end());
    }
    EXPECT_EQ(edge.scans, expected);
}

// Every line of the key table stays inside its frame: the right border stands on every row.
TEST(KeyTable, EveryLineFitsInsideTheFrame) {
    const machine::ScreenSnapshot table = host::terminal::keyTableScreen();
    const uint8_t border = table.character(1, machine::SCREEN_COLUMNS - 1);
    for (int row = 1; row < machine::SCREEN_ROWS - 1; ++row)
        EXPECT_EQ(table.character(row, machine::SCREEN_COLUMNS - 1), border) << "row " << row;
}

// Ctrl+A h shows the table of keys over the screen; the next key only closes it.
TEST_F(FrontEndTest, TheKeyTableCoversTheScreenUntilTheNextKey) {
    edge.snapshot.cells[0] = 'Z';
    edge.snapshot.cells[1] = 0x1F;
    test::FakeTerminal term(80, 25);
    frontEnd->frame();
    term.write(drawn());
    ASSERT_EQ(term.at(0, 0).ch, U'Z');

    ASSERT_EQ(::write(keys[1], "\x01h", 2), 2);
    std::string shown;
    for (int i = 0; i < 200 && shown.find("Ctrl+A Ctrl+A") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frontEnd->frame();
        term.write(drawn());
        shown.clear();
        for (int r = 0; r < 25; ++r) shown += term.rowText(r) + "\n";
    }
    EXPECT_NE(shown.find("ZELTAR keys"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Alt+F5 or Ctrl+A 5"), std::string::npos) << shown;
    EXPECT_NE(shown.find("end or place a call (i-Telex lines)"), std::string::npos) << shown;
    EXPECT_EQ(term.at(0, 0).ch, U'╔');

    type("x", 0);  // closes the table and goes nowhere
    for (int i = 0; i < 200 && term.at(0, 0).ch != U'Z'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frontEnd->frame();
        term.write(drawn());
    }
    EXPECT_EQ(term.at(0, 0).ch, U'Z');
    EXPECT_EQ(term.rowText(10).find("Ctrl+A"), std::string::npos);
    edge.runAll();
    EXPECT_TRUE(edge.scans.empty());
    EXPECT_FALSE(term.unknown);
}

// Below the screen: the line's latest notice where it has always been, the key hint after it;
// on a terminal with one row more, the hint with the notice after it; with three rows or more,
// the notice on two. A notice longer than its rows ends in an ellipsis, and the title has it whole.
TEST_F(FrontEndTest, TheRowsBelowTheScreenShowTheNoticeAndTheKeyHint) {
    struct Case {
        int rows;
        std::string notice;
        std::vector<std::string> beforeNotice, withNotice;
    };
    const std::string hint = "Ctrl+A h: all keys  Ctrl+A 1-7: Alt+F1-F7  Ctrl+A 0: F10  Ctrl+A s: both Shifts";
    const std::string fits = "line: waiting for a station on port 4050; what is sent meanwhile reaches no one";
    const std::string tooLong =
        "line lost: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (input/output error); trying again every second";
    const Case cases[] = {
        {28, tooLong, {"", "", hint},
         {"line lost: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "(input/output error); trying again every second", hint}},
        {28, fits, {"", "", hint}, {fits, "", hint}},
        {27, fits, {"", hint}, {fits, hint}},
        {27, tooLong, {"", hint}, {"line lost: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0 (inpu…", hint}},
        {26, fits, {hint}, {"Ctrl+A h: keys | line: waiting for a station on port 4050; what is sent meanwhi…"}},
        {25, fits, {}, {}},
    };
    auto padded = [](const std::string& text) {
        return text + std::string(80 - encoding::decodeUtf8(text).size(), ' ');
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + c.notice);
        edge.reports.clear();
        openFor({80, c.rows});
        test::FakeTerminal term(80, c.rows);
        frontEnd->frame();
        term.write(drawn());
        EXPECT_EQ(term.title, "ZELTAR");
        for (std::size_t i = 0; i < c.beforeNotice.size(); ++i) EXPECT_EQ(term.rowText(25 + int(i)), padded(c.beforeNotice[i]));
        edge.report(c.notice);
        frontEnd->frame();
        term.write(drawn());
        EXPECT_EQ(term.title, "ZELTAR - " + c.notice);
        for (std::size_t i = 0; i < c.withNotice.size(); ++i) EXPECT_EQ(term.rowText(25 + int(i)), padded(c.withNotice[i]));
        frontEnd->frame();
        EXPECT_EQ(drawn(), "");  // nothing changed, nothing written
        EXPECT_FALSE(term.unknown);
    }
}

// The console driver switching the encoding (as it does at start, when the first picture may
// already be drawn, and on the both-Shifts keys) redraws every cell of the screen, and leaves the
// rows below it as they are: the hint is there from the first picture on, however late the
// switch comes.
TEST_F(FrontEndTest, SwitchingTheEncodingKeepsTheRowsBelowTheScreen) {
    openFor({80, 27});
    test::FakeTerminal term(80, 27);
    edge.report("line: connected");
    edge.snapshot.cells[0] = 0xAE;
    frontEnd->frame();
    term.write(drawn());
    const std::string notice = term.rowText(25), hint = term.rowText(26);
    ASSERT_EQ(notice.rfind("line: connected", 0), 0u);
    ASSERT_EQ(hint.rfind("Ctrl+A h: all keys", 0), 0u);
    const char32_t mainGlyph = term.at(0, 0).ch;
    for (bool alt : {true, false}) {
        edge.snapshot.altEncoding = alt;
        frontEnd->frame();
        term.write(drawn());
        EXPECT_EQ(term.rowText(25), notice) << alt;
        EXPECT_EQ(term.rowText(26), hint) << alt;
        EXPECT_EQ(term.at(0, 0).ch == mainGlyph, !alt) << "cell 0 drawn in the encoding shown";
    }
    EXPECT_FALSE(term.unknown);
}

// Every hint fits the 80 columns of the smallest terminal: nothing of it is cut.
TEST(KeyHint, EveryHintFitsEightyColumns) {
    for (HintState state : {HintState::Usual, HintState::PrefixWaiting, HintState::TableShown, HintState::Prompt}) {
        const std::string hint = keyHint(state);
        EXPECT_LE(encoding::decodeUtf8(hint).size(), 80u) << hint;
    }
    EXPECT_NE(keyHint(HintState::PrefixWaiting).find("z suspend"), std::string::npos);
}

TEST_F(FrontEndTest, TheHintSaysWhatCtrlAWaitsFor) {
    openFor({80, 27});
    test::FakeTerminal term(80, 27);
    ASSERT_EQ(::write(keys[1], "\x01", 1), 1);
    for (int i = 0; i < 200 && term.rowText(26).find("^A: 1-7") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frontEnd->frame();
        term.write(drawn());
    }
    EXPECT_NE(term.rowText(26).find("^A: 1-7 Alt+Fn, 0 F10"), std::string::npos) << term.rowText(26);
    type("3", 1);
    frontEnd->frame();
    term.write(drawn());
    EXPECT_NE(term.rowText(26).find("Ctrl+A h: all keys"), std::string::npos) << term.rowText(26);
    EXPECT_EQ(edge.scans, keyCodes("alt+f3"));
}

// At 80 x 25 there is no row below the screen: a pending Ctrl+A shows in the window title, and
// goes from it with the key that follows.
TEST_F(FrontEndTest, APendingCtrlAShowsInTheWindowTitle) {
    const std::string waiting = "\x1b]2;ZELTAR ^A: 1-7 Alt+Fn, 0 F10";
    ASSERT_EQ(::write(keys[1], "\x01", 1), 1);
    std::string out;
    for (int i = 0; i < 200 && out.find(waiting) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        frontEnd->frame();
        out += drawn();
    }
    EXPECT_NE(out.find(waiting), std::string::npos) << out;
    type("3", 1);
    frontEnd->frame();
    EXPECT_NE(drawn().find("\x1b]2;ZELTAR\x07"), std::string::npos);
}

}  // namespace
}  // namespace host::terminal

namespace host::terminal {
namespace {

// Whatever the front end changes on its own asks the machine for its host hook at once (the
// machine would otherwise draw it only when it next wakes), and only after the change: the
// frame that follows the ask shows it.
TEST_F(FrontEndTest, EachChangeOfItsOwnAsksForTheHostHookAndTheNextFrameShowsIt) {
    openFor({80, 27});
    test::FakeTerminal term(80, 27);
    frontEnd->frame();
    term.write(drawn());
    std::ostringstream said;
    struct Step {
        const char* what;
        std::string keys;        // typed, or none for a notice
        std::string hintStarts;  // the row below the screen after it
        std::string notice;      // the notice row after it
    };
    const std::string usual = "Ctrl+A h: all keys";
    const Step steps[] = {
        {"Ctrl+A waits", "\x01", "^A: 1-7 Alt+Fn", ""},
        {"a key that means nothing after it ends the prefix", "x", usual, ""},
        {"Ctrl+A h shows the table", "\x01h", keyHint(HintState::TableShown), ""},
        {"the next key closes it", "q", usual, ""},
        {"a notice", "", usual, "line: lost"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int asked = edge.hookAsked;
        if (step.keys.empty()) {
            edge.report(step.notice);
            frontEnd->notice(step.notice, said);
        } else {
            ASSERT_EQ(::write(keys[1], step.keys.data(), step.keys.size()), ssize_t(step.keys.size()));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (edge.hookAsked == asked && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_GT(edge.hookAsked, asked);
        frontEnd->frame();
        term.write(drawn());
        EXPECT_EQ(term.rowText(26).rfind(step.hintStarts, 0), 0u) << term.rowText(26);
        EXPECT_EQ(term.rowText(25).rfind(step.notice, 0), 0u) << term.rowText(25);
    }
    edge.runAll();
    EXPECT_TRUE(edge.scans.empty());
    EXPECT_FALSE(term.unknown);
    frontEnd.reset();  // says the notice it kept, while `said` is still there
    EXPECT_EQ(said.str(), "zeltar: line: lost\n");
}

}  // namespace
}  // namespace host::terminal
