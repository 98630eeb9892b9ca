#include "host/terminal_frontend.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "fake_edge.h"
#include "fake_terminal.h"
#include "machine/keyboard_layout.h"

namespace host {
namespace {

class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(keys), 0);
        ASSERT_EQ(::pipe(screen), 0);
        ::fcntl(screen[0], F_SETFL, O_NONBLOCK);
        TerminalOptions options;
        options.inFd = keys[0];
        options.outFd = screen[1];
        options.escTimeoutMs = 20;
        options.setTerminalMode = false;
        frontEnd = std::make_unique<TerminalFrontEnd>(options);
        edge.now = 1000;
        std::string error;
        ASSERT_TRUE(frontEnd->open(edge, error)) << error;
    }
    void TearDown() override {
        frontEnd.reset();
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) ::close(fd);
    }
    // Types bytes and waits until the reader has posted `events` keys (or a second passed).
    void type(std::string_view bytes, std::size_t events) {
        ASSERT_EQ(::write(keys[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (edge.postedCount() < events && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        edge.runAll();
    }
    std::string drawn() {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(screen[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        return out;
    }

    int keys[2], screen[2];
    test::FakeEdge edge;
    std::unique_ptr<TerminalFrontEnd> frontEnd;
};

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

TEST_F(FrontEndTest, LoneEscIsDeliveredAfterTheTimeout) {
    type("\x1b", 1);
    EXPECT_EQ(edge.scans, keyCodes("esc"));
}

TEST_F(FrontEndTest, HostKeysStopTheMachine) {
    type("\x1c", 1);
    EXPECT_EQ(edge.stops, 1);
    EXPECT_TRUE(edge.scans.empty());

    // Ctrl+C once goes to the machine; twice in a row stops it.
    type("\x03", 1);
    EXPECT_EQ(edge.stops, 1);
    EXPECT_EQ(edge.scans, (std::vector<uint8_t>{platform::SCAN_CTRL, 0x2E, 0xAE, platform::SCAN_CTRL | platform::BREAK_BIT}));
    type("\x03", 1);
    EXPECT_EQ(edge.stops, 2);
}

// A line that makes calls, as the front end sees it.
struct FakeCallKey : CallKey {
    std::string callKeyAction() const override { return action; }
    void pressCallKey() override { ++presses; }
    std::string action = "end the call";
    int presses = 0;
};

TEST_F(FrontEndTest, F11IsTheLinesCallKeyAndTheRowBelowSaysWhatItDoes) {
    // The runner hands the front end its line before start; here the fixture has opened it, and
    // no key has been typed yet.
    FakeCallKey line;
    frontEnd->useCallKey(&line);
    type("\x1b[23~", 1);
    EXPECT_EQ(line.presses, 1);
    EXPECT_TRUE(edge.scans.empty());  // not a key of the ZELTAR keyboard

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

}  // namespace
}  // namespace host
