#include "host/tty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_edge.h"

namespace host {
namespace {

// A pseudo-terminal pair: the station opens the slave as its serial device, the test plays the
// far end on the master.
struct PtyPair {
    int master = -1, slave = -1;
    std::string path;
    PtyPair() {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
        termios t{};
        ::tcgetattr(master, &t);
        ::cfmakeraw(&t);  // the master sees the bytes as they are
        ::tcsetattr(master, TCSANOW, &t);
    }
    ~PtyPair() {
        closeMaster();
        if (slave >= 0) ::close(slave);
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
    auto line = TtyLine::open(pty.path, error);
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
    line->configure({110, 5, machine::LineFrame::Parity::None, 2});
    ASSERT_EQ(::tcgetattr(pty.slave, &t), 0);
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
    auto line = TtyLine::open(pty.path, error);
    ASSERT_TRUE(line) << error;
    test::FakeEdge context;
    line->attach(context);

    const std::vector<uint8_t> sent = {0x00, 0x03, 0x1B, 0x1F, 0x10};
    for (uint8_t code : sent) line->transmit(code);
    EXPECT_EQ(pty.readMaster(sent.size()), sent);

    // Bytes from the far end arrive as codes; the upper bits are not the line's.
    const uint8_t far[] = {0x05, 0x1A, 0xE3};
    ASSERT_EQ(::write(pty.master, far, sizeof far), ssize_t(sizeof far));
    ASSERT_TRUE(context.pumpUntil([&] { return context.received.size() >= 3; }));
    EXPECT_EQ(context.received, (std::vector<uint8_t>{0x05, 0x1A, 0x03}));
    // Bytes that came in one read still reach the adapter a character time apart.
    ASSERT_EQ(context.receivedAt.size(), 3u);
    EXPECT_EQ(context.receivedAt[1] - context.receivedAt[0], 160'000'000u);
    EXPECT_EQ(context.receivedAt[2] - context.receivedAt[1], 160'000'000u);
}

TEST(TtyLine, ADeviceThatDropsIsReportedAndTheLineGoesOn) {
    PtyPair pty;
    std::string error;
    auto line = TtyLine::open(pty.path, error);
    ASSERT_TRUE(line) << error;
    test::FakeEdge context;
    line->attach(context);
    pty.closeMaster();  // the adapter unplugged
    ASSERT_TRUE(context.pumpUntil([&] { return context.reported("lost"); })) << "no report of the lost line";
    EXPECT_TRUE(context.reported(pty.path));
    line->transmit(0x03);  // sending into a dead line neither blocks nor fails
}

TEST(TtyLine, DevicesThatCannotBeUsedGiveAClearError) {
    std::string error;
    EXPECT_FALSE(TtyLine::open("/nonexistent/ttyUSB9", error));
    EXPECT_NE(error.find("cannot open the line device /nonexistent/ttyUSB9"), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(TtyLine::open("/dev/null", error));
    EXPECT_NE(error.find("is not a serial device"), std::string::npos) << error;
}

}  // namespace
}  // namespace host
