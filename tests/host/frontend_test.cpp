#include "host/terminal_frontend.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "fake_terminal.h"
#include "machine/keyboard_layout.h"

namespace host {
namespace {

// Stands in for the machine: runs what is posted when the test says, keeps the scan codes.
class FakeTarget : public TerminalTarget {
public:
    void post(std::function<void()> fn) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(fn));
    }
    uint64_t nowNs() const override { return now; }
    void at(uint64_t ns, std::function<void()> fn) override { timed.emplace(ns, std::move(fn)); }
    void scan(uint8_t code) override { scans.push_back(code); }
    machine::ScreenSnapshot screen() const override { return snapshot; }
    void stopMachine() override { ++stops; }
    void callKey() override { ++callKeys; }

    // Runs posted work and every timed event, as the machine's clock would.
    void runAll() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            work.swap(posted);
        }
        for (auto& fn : work) fn();
        while (!timed.empty()) {
            auto it = timed.begin();
            now = it->first;
            auto fn = std::move(it->second);
            timed.erase(it);
            fn();
        }
    }
    std::size_t postedCount() {
        std::lock_guard lock(mutex);
        return posted.size();
    }

    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::multimap<uint64_t, std::function<void()>> timed;
    uint64_t now = 1000;
    std::vector<uint8_t> scans;
    machine::ScreenSnapshot snapshot;
    int stops = 0;
    int callKeys = 0;
};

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
        frontEnd = std::make_unique<TerminalFrontEnd>(target, options);
        std::string error;
        ASSERT_TRUE(frontEnd->start(error)) << error;
    }
    void TearDown() override {
        frontEnd.reset();
        for (int fd : {keys[0], keys[1], screen[0], screen[1]}) ::close(fd);
    }
    // Types bytes and waits until the reader has posted `events` keys (or a second passed).
    void type(std::string_view bytes, std::size_t events) {
        ASSERT_EQ(::write(keys[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (target.postedCount() < events && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        target.runAll();
    }
    std::string drawn() {
        std::string out;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(screen[0], buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        return out;
    }

    int keys[2], screen[2];
    FakeTarget target;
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
    EXPECT_EQ(target.scans, expected);
    // Each code came at its own time: the clock moved on between them.
    EXPECT_GE(target.now, 1000 + (expected.size() - 1) * 5'000'000ull);
}

TEST_F(FrontEndTest, LoneEscIsDeliveredAfterTheTimeout) {
    type("\x1b", 1);
    EXPECT_EQ(target.scans, keyCodes("esc"));
}

TEST_F(FrontEndTest, HostKeysStopTheMachine) {
    type("\x1c", 1);
    EXPECT_EQ(target.stops, 1);
    EXPECT_TRUE(target.scans.empty());

    // Ctrl+C once goes to the machine; twice in a row stops it.
    type("\x03", 1);
    EXPECT_EQ(target.stops, 1);
    EXPECT_EQ(target.scans, (std::vector<uint8_t>{machine::SCAN_CTRL, 0x2E, 0xAE, machine::SCAN_CTRL | machine::BREAK_BIT}));
    type("\x03", 1);
    EXPECT_EQ(target.stops, 2);

    // F11 is the line's call key, not a key of the ZELTAR keyboard.
    target.scans.clear();
    type("\x1b[23~", 1);
    EXPECT_EQ(target.callKeys, 1);
    EXPECT_TRUE(target.scans.empty());
}

TEST_F(FrontEndTest, BothShiftsHotKeys) {
    type("\x1b[24~\x1d", 2);  // F12, Ctrl+]
    std::vector<uint8_t> expected = keyCodes("both-shifts");
    ASSERT_FALSE(expected.empty());
    expected.insert(expected.end(), expected.begin(), expected.end());
    EXPECT_EQ(target.scans, expected);
}

TEST_F(FrontEndTest, FrameDrawsTheScreenAndNotices) {
    target.snapshot.cells[0] = 'Z';
    target.snapshot.cells[1] = 0x1F;
    frontEnd->frame();
    test::FakeTerminal term(80, 25);
    term.write(drawn());
    EXPECT_EQ(term.at(0, 0).ch, U'Z');
    frontEnd->frame();
    EXPECT_EQ(drawn(), "");  // nothing changed, nothing written

    frontEnd->notice("line lost: /dev/ttyUSB0\n");
    frontEnd->frame();
    EXPECT_NE(drawn().find("\x1b]2;ZELTAR - line lost: /dev/ttyUSB0 \x07"), std::string::npos);
}

TEST_F(FrontEndTest, DisplaySwitchedOffBlanksOnlyAfterAWhile) {
    target.snapshot.cells[0] = 'Z';
    frontEnd->frame();
    (void)drawn();
    target.snapshot.displayOn = false;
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
