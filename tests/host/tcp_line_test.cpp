/*
 * Runs TcpLine over real loopback sockets, with a FakeEdge in the machine's place on each side. A
 * line is made by listen or connect and then attached to its edge, whose received list takes the
 * codes and whose reports take the state messages. Two kinds of waiting are mixed: pumpUntil waits
 * for what the socket brings, while advance moves the edge's own clock, on which the echo of a
 * sent code depends.
 */
#include "host/tcp_line.h"

#include <gtest/gtest.h>

#include "fake_edge.h"

namespace host {
namespace {

// Two stations' lines on loopback, each with its own context.
struct Pair {
    test::FakeEdge a, b;
    std::shared_ptr<TcpLine> listener, dialer;
    std::string error;
    // Port 0 lets the system pick a free port, which the dialer then reads from the listener. If
    // listening fails both pointers stay null, so a test asserts the listener before it calls
    // connected().
    Pair() {
        listener = TcpLine::listen("127.0.0.1", 0, error);
        if (!listener) return;
        dialer = TcpLine::connect("127.0.0.1", listener->port(), error);
        listener->attach(a);
        dialer->attach(b);
    }
    // Each side learns of the connection by itself, so both edges are pumped, one after the other.
    bool connected() {
        return a.pumpUntil([&] { return a.reported("connected"); }) &&
               b.pumpUntil([&] { return b.reported("connected"); });
    }
};

TEST(TcpLine, EachSideGetsThePeersCodesAndItsOwnEcho) {
    Pair pair;
    ASSERT_TRUE(pair.listener) << pair.error;
    ASSERT_TRUE(pair.connected());

    pair.a.now = 1'000'000'000;
    pair.listener->transmit(0x03);
    pair.listener->transmit(0xFF);  // only 5 bits go on the line
    // Only b is pumped here: the codes cross the socket while a's clock stands still, which is why
    // a has no echo yet.
    ASSERT_TRUE(pair.b.pumpUntil([&] { return pair.b.received.size() >= 2; }));
    EXPECT_EQ(pair.b.received, (std::vector<uint8_t>{0x03, 0x1F}));

    // The echo comes one character time (160 ms at 50 baud, 5 data and 2 stop bits) later.
    EXPECT_TRUE(pair.a.received.empty());
    pair.a.advance(159'999'999);
    EXPECT_TRUE(pair.a.received.empty());
    pair.a.advance(1);
    EXPECT_EQ(pair.a.received, (std::vector<uint8_t>{0x03}));
    pair.a.advance(160'000'000);  // the line carries one code at a time
    EXPECT_EQ(pair.a.received, (std::vector<uint8_t>{0x03, 0x1F}));

    pair.dialer->transmit(0x11);
    // The two echoes are already in a's list, so the peer's code is the third entry.
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.received.size() >= 3; }));
    EXPECT_EQ(pair.a.received.back(), 0x11);
}

TEST(TcpLine, EchoFollowsTheProgrammedSpeed) {
    test::FakeEdge context;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(line) << error;
    line->attach(context);
    // A start bit, 5 data bits and 1.5 stop bits make 7.5 bits of 20 ms at 50 baud, hence 150 ms.
    line->configure({50, 5, machine::LineFrame::Parity::None, 1.5});
    EXPECT_EQ(line->characterNs(), 150'000'000u);
    line->transmit(0x07);  // no peer: the line still echoes
    context.advance(150'000'000);
    EXPECT_EQ(context.received, (std::vector<uint8_t>{0x07}));
}

// The operator learns at once that the station waits, and that what is sent goes nowhere yet.
TEST(TcpLine, AListeningLineSaysAtOnceThatItWaits) {
    test::FakeEdge edge;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(line) << error;
    line->attach(edge);
    ASSERT_EQ(edge.reports.size(), 1u);
    EXPECT_EQ(edge.reports[0], "line: waiting for a station on port " + std::to_string(line->port()) +
                                   "; what is sent meanwhile reaches no one");
}

TEST(TcpLine, APeerThatGoesAndComesBackIsReported) {
    Pair pair;
    ASSERT_TRUE(pair.listener) << pair.error;
    ASSERT_TRUE(pair.connected());
    const uint16_t port = pair.listener->port();
    pair.dialer.reset();  // the other station ends
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.reported("gone"); }));
    EXPECT_TRUE(pair.a.reported("gone; waiting on port " + std::to_string(port) + "; what is sent meanwhile reaches no one"));

    test::FakeEdge again;
    std::string error;
    auto dialer = TcpLine::connect("127.0.0.1", port, error);
    dialer->attach(again);
    ASSERT_TRUE(again.pumpUntil([&] { return again.reported("connected"); }));
    // The first connection's report would satisfy the next wait at once, so it is cleared first.
    pair.a.reports.clear();
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.reported("connected"); }));
    dialer->transmit(0x09);
    ASSERT_TRUE(pair.a.pumpUntil([&] { return !pair.a.received.empty(); }));
    EXPECT_EQ(pair.a.received.back(), 0x09);
}

TEST(TcpLine, TheDialerWaitsForAListenerThatIsNotThereYet) {
    // Find a free port, then let nobody listen on it for a while.
    std::string error;
    uint16_t port;
    {
        // The probe is destroyed at the end of the block, which frees the port number for the rest
        // of the test.
        auto probe = TcpLine::listen("127.0.0.1", 0, error);
        ASSERT_TRUE(probe) << error;
        port = probe->port();
    }
    test::FakeEdge a, b;
    auto dialer = TcpLine::connect("127.0.0.1", port, error);
    dialer->attach(b);
    // Waiting for the failure first proves that an attempt was made before the listener existed;
    // the later connection then comes from the same dialer, with no second call to connect.
    ASSERT_TRUE(b.pumpUntil([&] { return b.reported("cannot reach"); }));
    auto listener = TcpLine::listen("127.0.0.1", port, error);
    ASSERT_TRUE(listener) << error;
    listener->attach(a);
    EXPECT_TRUE(b.pumpUntil([&] { return b.reported("connected"); }));
}

TEST(TcpLine, BadAddressesGiveAClearError) {
    std::string error;
    EXPECT_FALSE(TcpLine::listen("not-an-address", 4000, error));
    EXPECT_NE(error.find("cannot listen on not-an-address:4000"), std::string::npos) << error;
    // Held until the end of the test, so that its port is still taken when the second listen asks
    // for it.
    auto first = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(first);
    EXPECT_FALSE(TcpLine::listen("127.0.0.1", first->port(), error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_FALSE(TcpLine::connect("", 4000, error));
}

}  // namespace
}  // namespace host
