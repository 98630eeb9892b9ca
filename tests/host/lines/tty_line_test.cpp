#include "host/lines/tty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/host/fake_edge.h"

namespace host::lines {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal pair: the station opens the slave as its serial device, the test plays the
// far end on the master. Lock files go to a folder of the test's own.
struct PtyPair {
    int master = -1, slave = -1;
    std::string path;
    fs::path locks;
    PtyPair() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);  // the master sees the bytes as they are
        ::tcsetattr(master, TCSANOW, &t);
        locks = fs::temp_directory_path() / ("zeltar_locks." + std::to_string(::getpid()) + "." +
                                             std::to_string(master));
        fs::create_directories(locks);
    }
    ~PtyPair() {
        closeMaster();
        if (slave >= 0) ::close(slave);
        fs::remove_all(locks);
    }
    OpenedLine open(std::string& error) const { return TtyLine::open(path, error, locks); }
    fs::path lockFile() const { return locks / DeviceLock::fileName(path); }
    bool exclusive() const {
        int on = 0;
        return ::ioctl(slave, TIOCGEXCL, &on) == 0 && on != 0;
    }
    void closeMaster() {
        if (master >= 0) ::close(master);
        master = -1;
    }
    std::vector<uint8_t> readMaster(std::size_t count) {
        std::vector<uint8_t> got;
        while (got.size() < count) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 2000) <= 0) break;
            uint8_t buf[64];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
};

TEST(TtyLine, DeviceIsSetToTheTelegraphFrame) {
    PtyPair pty;
    ASSERT_FALSE(pty.path.empty());
    std::string error;
    auto line = pty.open(error);
    ASSERT_TRUE(line) << error;
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
    // A pseudo-terminal keeps 8 data bits whatever is asked; the stop bits and speed it keeps.
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B50));
    EXPECT_EQ(::cfgetispeed(&t), speed_t(B50));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

    // The adapter programmed for another speed moves the device along.
    test::FakeEdge context;
    line->attach(context);
    line->configure({110, 5, machine::LineFrame::Parity::None, 2});  // the line's reader sets it
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((::tcgetattr(pty.slave, &t) != 0 || ::cfgetospeed(&t) != speed_t(B110)) && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ(::cfgetospeed(&t), speed_t(B110));
}

TEST(TtyLine, SpeedsMapToTheNearestTermiosSpeed) {
    EXPECT_EQ(TtyLine::speedFor(50), speed_t(B50));
    EXPECT_EQ(TtyLine::speedFor(2457600.0 / 16 / 3072), speed_t(B50));
    EXPECT_EQ(TtyLine::speedFor(75), speed_t(B75));
    EXPECT_EQ(TtyLine::speedFor(9600), speed_t(B9600));
    EXPECT_EQ(TtyLine::speedFor(1), speed_t(B50));
}

TEST(TtyLine, CodesTravelAsSingleBytesBothWays) {
    PtyPair pty;
    std::string error;
    auto line = pty.open(error);
    ASSERT_TRUE(line) << error;
    test::FakeEdge context;
    line->attach(context);

    // A device takes each code as the program writes it to the adapter; the adapter's end of
    // shifting out adds nothing and echoes nothing: the device's loop does.
    const std::vector<uint8_t> sent = {0x00, 0x03, 0x1B, 0x1F, 0x10};
    for (uint8_t code : sent) {
        line->transmitStarted(code);
        line->transmit(code);
    }
    EXPECT_EQ(pty.readMaster(sent.size()), sent);

    // Bytes from the far end arrive as codes; the upper bits are not the line's.
    const uint8_t far[] = {0x05, 0x1A, 0xE3};
    ASSERT_EQ(::write(pty.master, far, sizeof far), ssize_t(sizeof far));
    ASSERT_TRUE(context.pumpUntil([&] { return context.received.size() >= 3; }));
    EXPECT_EQ(context.received, (std::vector<uint8_t>{0x05, 0x1A, 0x03}));  // and no echo of ours
    // Bytes that came in one read still reach the adapter a character time apart.
    ASSERT_EQ(context.receivedAt.size(), 3u);
    EXPECT_EQ(context.receivedAt[1] - context.receivedAt[0], 160'000'000u);
    EXPECT_EQ(context.receivedAt[2] - context.receivedAt[1], 160'000'000u);
}

TEST(TtyLine, AFloodFromTheFarEndIsHeldBackAndArrivesWholeAtLineSpeed) {
    PtyPair pty;
    std::string error;
    auto line = pty.open(error);
    ASSERT_TRUE(line) << error;
    test::FakeEdge context;
    line->attach(context);

    // The far end writes until the device takes no more: the station reads only what the line
    // can carry in a second, so the device's buffer fills and the writer has to wait.
    ::fcntl(pty.master, F_SETFL, ::fcntl(pty.master, F_GETFL) | O_NONBLOCK);
    std::vector<uint8_t> sent;
    bool heldBack = false;
    for (int i = 0; sent.size() < (1u << 22) && !heldBack; ++i) {
        const uint8_t byte = uint8_t(i * 5 + i / 32);
        const ssize_t n = ::write(pty.master, &byte, 1);
        if (n == 1) sent.push_back(byte);
        heldBack = n < 0 && errno == EAGAIN;
    }
    ASSERT_TRUE(heldBack) << sent.size() << " bytes went out without a wait";

    // Every code comes, in order, one character time apart.
    std::size_t mostPending = 0;
    ASSERT_TRUE(context.pumpUntil(
        [&] {
            mostPending = std::max(mostPending, context.postedCount() + context.timed->size());
            return context.received.size() >= sent.size();
        },
        30));
    EXPECT_LE(mostPending, 3u);
    ASSERT_EQ(context.received.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(context.received[i], sent[i] & 0x1F) << "code " << i;
        if (i > 0) {
            ASSERT_EQ(context.receivedAt[i] - context.receivedAt[i - 1], 160'000'000u) << "code " << i;
        }
    }
}

TEST(TtyLine, ADeviceThatDropsIsReportedAndTheLineGoesOn) {
    PtyPair pty;
    std::string error;
    auto line = pty.open(error);
    ASSERT_TRUE(line) << error;
    test::FakeEdge context;
    line->attach(context);
    pty.closeMaster();  // the adapter unplugged
    ASSERT_TRUE(context.pumpUntil([&] { return context.reported("lost"); })) << "no report of the lost line";
    EXPECT_TRUE(context.reported(pty.path));
    line->transmitStarted(0x03);  // sending into a dead line neither blocks nor fails
}

std::string contents(const fs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(TtyLine, TheDeviceIsHeldExclusivelyWithALockFileNamingThisProcess) {
    PtyPair pty;
    std::string error;
    {
        auto line = pty.open(error);
        ASSERT_TRUE(line) << error;
        char expected[16];
        std::snprintf(expected, sizeof expected, "%10d\n", int(::getpid()));
        EXPECT_EQ(contents(pty.lockFile()), expected);
        EXPECT_TRUE(pty.exclusive());

        // A second station is refused, told which device and who holds it.
        auto second = pty.open(error);
        EXPECT_FALSE(second);
        EXPECT_NE(error.find("the line device " + pty.path + " is in use by process " + std::to_string(::getpid())),
                  std::string::npos)
            << error;
        EXPECT_TRUE(fs::exists(pty.lockFile()));  // the refused one leaves the holder's lock alone
    }
    // Given back when the line goes, for the next user.
    EXPECT_FALSE(fs::exists(pty.lockFile()));
    EXPECT_FALSE(pty.exclusive());
    EXPECT_TRUE(pty.open(error)) << error;
}

TEST(TtyLine, ALockFileOfAProcessThatHasGoneIsTakenOver) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);

    struct Case {
        std::string content;
        bool taken;
        const char* says;
    } cases[] = {
        {"      " + std::to_string(child) + "\n", true, ""},       // stale
        {std::to_string(child), true, ""},                          // stale, written without padding
        {"         1\n", false, "is in use by process 1 ("},       // a live process, named
        {"", false, "which names no process; remove it"},
        {"minicom\n", false, "which names no process; remove it"},
    };
    for (const auto& c : cases) {
        PtyPair pty;
        std::ofstream(pty.lockFile()) << c.content;
        std::string error;
        auto line = pty.open(error);
        EXPECT_EQ(bool(line), c.taken) << c.content << ": " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        if (c.taken) EXPECT_EQ(std::stol(contents(pty.lockFile())), long(::getpid()));
        else EXPECT_EQ(contents(pty.lockFile()), c.content);
    }
}

TEST(TtyLine, TheLockFileNamesTheDeviceBelowDevEvenThroughALink) {
    EXPECT_EQ(DeviceLock::fileName("/dev/ttyUSB0"), "LCK..ttyUSB0");
    EXPECT_EQ(DeviceLock::fileName("/dev/pts/7"), "LCK..pts_7");
    PtyPair pty;
    const fs::path link = pty.locks / "cable";
    fs::create_symlink(pty.path, link);
    EXPECT_EQ(DeviceLock::fileName(link.string()), DeviceLock::fileName(pty.path));
    std::string error;
    auto line = pty.open(error);
    ASSERT_TRUE(line) << error;
    EXPECT_FALSE(TtyLine::open(link.string(), error, pty.locks));
    EXPECT_NE(error.find("is in use by process"), std::string::npos) << error;
}

// Opened through a link (as /dev/serial/by-id/... is), unplugged, and plugged in again as
// another device node: the lock is the new node's, and the old node's lock goes.
TEST(TtyLine, TheLockFollowsTheDeviceNodeTheLinkNamesWhenItComesBack) {
    PtyPair first, second;
    const fs::path link = first.locks / "cable";
    fs::create_symlink(first.path, link);
    std::string error;
    auto line = TtyLine::open(link.string(), error, first.locks);
    ASSERT_TRUE(line) << error;
    const fs::path firstLock = first.locks / DeviceLock::fileName(first.path);
    const fs::path secondLock = first.locks / DeviceLock::fileName(second.path);
    EXPECT_TRUE(fs::exists(firstLock));
    test::FakeEdge context;
    line->attach(context);

    first.closeMaster();  // unplugged
    ASSERT_TRUE(context.pumpUntil([&] { return context.reported("lost"); }));
    fs::remove(link);
    std::ofstream(secondLock) << "         1\n";  // another program holds the new node
    fs::create_symlink(second.path, link);  // back, as another node
    ASSERT_TRUE(context.pumpUntil([&] { return context.reported("is in use by process 1"); }, 10));
    EXPECT_TRUE(fs::exists(firstLock));  // kept until another node is ours
    fs::remove(secondLock);  // and lets it go
    ASSERT_TRUE(context.pumpUntil([&] { return context.reported("is back"); }, 10));

    EXPECT_FALSE(fs::exists(firstLock));
    ASSERT_TRUE(fs::exists(secondLock));
    EXPECT_EQ(std::stol(contents(secondLock)), long(::getpid()));
    EXPECT_TRUE(second.exclusive());
    // A second station on the node is refused by its lock.
    EXPECT_FALSE(TtyLine::open(second.path, error, first.locks));
    EXPECT_NE(error.find("is in use by process " + std::to_string(::getpid())), std::string::npos) << error;
    // And the codes go to the new node.
    line->transmitStarted(0x11);
    EXPECT_EQ(second.readMaster(1), (std::vector<uint8_t>{0x11}));
    line->detach();
    line = {};
    EXPECT_FALSE(fs::exists(secondLock));
}

// Unplugged (its link gone, as /dev/serial/by-id/... goes) and tried again every second, the
// line keeps its lock all the while: no other program takes the device it is to take back.
TEST(TtyLine, WhileTheDeviceIsAwayItsLockIsKept) {
    PtyPair pty;
    const fs::path link = pty.locks / "cable";
    fs::create_symlink(pty.path, link);
    std::string error;
    auto line = TtyLine::open(link.string(), error, pty.locks);
    ASSERT_TRUE(line) << error;
    test::FakeEdge context;
    line->attach(context);
    pty.closeMaster();  // unplugged
    fs::remove(link);
    ASSERT_TRUE(context.pumpUntil([&] { return context.reported("lost"); }));
    const auto reportsBefore = context.reports.size();
    context.pumpUntil([&] { return false; }, 2.5);  // two more tries to open it again, a second apart
    EXPECT_EQ(context.reports.size(), reportsBefore) << context.reports.back();  // nothing new to say
    ASSERT_TRUE(fs::exists(pty.lockFile()));
    EXPECT_EQ(std::stol(contents(pty.lockFile())), long(::getpid()));  // a program that comes for it is refused
    line->detach();
}

TEST(TtyLine, ALockFolderThatCannotBeWrittenDoesNotStopTheLine) {
    PtyPair pty;
    std::string error;
    auto line = TtyLine::open(pty.path, error, pty.locks / "missing");
    EXPECT_TRUE(line) << error;
    EXPECT_TRUE(pty.exclusive());
}

TEST(TtyLine, DevicesThatCannotBeUsedGiveAClearError) {
    PtyPair pty;  // for its lock folder
    std::string error;
    EXPECT_FALSE(TtyLine::open("/nonexistent/ttyUSB9", error, pty.locks));
    EXPECT_NE(error.find("cannot open the line device /nonexistent/ttyUSB9"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(TtyLine::open("/dev/null", error, pty.locks));
    EXPECT_NE(error.find("is not a serial device"), std::string::npos) << error;
}

}  // namespace
}  // namespace host::lines
