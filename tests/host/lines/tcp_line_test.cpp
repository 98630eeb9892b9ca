#include "host/lines/tcp_line.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <cstdio>
#include <cstring>

#include "tests/host/fake_edge.h"

namespace host::lines {
namespace {

// The station's codes handed to the line have been answered for: their echoes are on their way.
bool settled(test::FakeEdge& edge, LineDriver& line) {
    return edge.pumpPostedUntil([&] { return !line.ownCodeOnTheLine(); });
}

// Two stations' lines on loopback, each with its own context.
struct Pair {
    test::FakeEdge a, b;
    host::lines::OpenedLine listener, dialer;
    std::string error;
    Pair() {
        listener = TcpLine::listen("127.0.0.1", 0, error);
        if (!listener) return;
        dialer = TcpLine::connect("127.0.0.1", listener.port, error);
        listener->attach(a);
        dialer->attach(b);
    }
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
    ASSERT_TRUE(settled(pair.a, *pair.listener.line));
    ASSERT_TRUE(pair.b.pumpUntil([&] { return pair.b.received.size() >= 2; }));
    EXPECT_EQ(pair.b.received, (std::vector<uint8_t>{0x03, 0x1F}));

    // The echo is complete as the adapter finishes sending; the line carries one code at a
    // time, so the second one's follows a character time (160 ms at 50 baud, 5 data and 2 stop
    // bits) later.
    EXPECT_EQ(pair.a.received, (std::vector<uint8_t>{0x03}));
    pair.a.advance(159'999'999);
    EXPECT_EQ(pair.a.received, (std::vector<uint8_t>{0x03}));
    pair.a.advance(1);
    EXPECT_EQ(pair.a.received, (std::vector<uint8_t>{0x03, 0x1F}));

    pair.dialer->transmit(0x11);
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.received.size() >= 3; }));
    EXPECT_EQ(pair.a.received.back(), 0x11);
}

TEST(TcpLine, EchoFollowsTheProgrammedSpeed) {
    test::FakeEdge context;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(line) << error;
    line->attach(context);
    line->configure({50, 5, machine::LineFrame::Parity::None, 1.5});
    EXPECT_EQ(line->characterNs(), 150'000'000u);
    line->transmit(0x07);  // no peer: the line still echoes
    line->transmit(0x08);
    ASSERT_TRUE(settled(context, *line.line));
    EXPECT_EQ(context.received, (std::vector<uint8_t>{0x07}));
    context.advance(150'000'000);
    EXPECT_EQ(context.received, (std::vector<uint8_t>{0x07, 0x08}));
}

// The operator learns at once that the station waits, and that what is sent goes nowhere yet.
TEST(TcpLine, AListeningLineSaysAtOnceThatItWaits) {
    test::FakeEdge edge;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(line) << error;
    line->attach(edge);
    ASSERT_EQ(edge.reports.size(), 1u);
    EXPECT_EQ(edge.reports[0], "line: waiting for a station on port " + std::to_string(line.port) +
                                   "; what is sent meanwhile reaches no one");
}

TEST(TcpLine, APeerThatGoesAndComesBackIsReported) {
    Pair pair;
    ASSERT_TRUE(pair.listener) << pair.error;
    ASSERT_TRUE(pair.connected());
    const uint16_t port = pair.listener.port;
    pair.dialer= {};  // the other station ends
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.reported("gone"); }));
    EXPECT_TRUE(pair.a.reported("gone; waiting on port " + std::to_string(port) + "; what is sent meanwhile reaches no one"));

    test::FakeEdge again;
    std::string error;
    auto dialer = TcpLine::connect("127.0.0.1", port, error);
    dialer->attach(again);
    ASSERT_TRUE(again.pumpUntil([&] { return again.reported("connected"); }));
    pair.a.reports.clear();
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.reported("connected"); }));
    dialer->transmit(0x09);
    ASSERT_TRUE(pair.a.pumpUntil([&] { return !pair.a.received.empty(); }));
    EXPECT_EQ(pair.a.received.back(), 0x09);
}

// A caller of the test's own on loopback: connects, sends, and tells how the far end answered.
struct RawCaller {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    explicit RawCaller(uint16_t port) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawCaller() { ::close(fd); }
    // The error that ends the connection within `ms`, or 0 while it stays open.
    int endsWith(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return 0;
        uint8_t byte;
        return ::recv(fd, &byte, 1, 0) < 0 ? errno : -1;
    }
    bool connected = false;
};

TEST(TcpLine, AListenerWithItsPeerRefusesFurtherCallersAtOnce) {
    Pair pair;
    ASSERT_TRUE(pair.listener) << pair.error;
    ASSERT_TRUE(pair.connected());
    {
        // The kernel completes the caller's connection; the listener resets it straight away,
        // and what the caller sent never reaches the station, then or later.
        RawCaller caller(pair.listener.port);
        ASSERT_TRUE(caller.connected);
        const uint8_t text[] = {0x05, 0x06};
        if (::send(caller.fd, text, sizeof text, MSG_NOSIGNAL) == 2) EXPECT_EQ(caller.endsWith(5000), ECONNRESET);
        else EXPECT_TRUE(errno == ECONNRESET || errno == EPIPE) << std::strerror(errno);  // the reset came first
    }

    // A station dialing in is told the far station is busy, never that it is connected.
    test::FakeEdge c;
    std::string error;
    auto third = TcpLine::connect("127.0.0.1", pair.listener.port, error);
    third->attach(c);
    ASSERT_TRUE(c.pumpUntil([&] { return c.reported("busy"); })) << (c.reports.empty() ? "" : c.reports[0]);
    EXPECT_FALSE(c.reported("connected"));
    EXPECT_TRUE(c.reported("line: station 127.0.0.1:" + std::to_string(pair.listener.port) +
                           " is busy with another station; trying again every second"));

    // The first peer still has the line.
    pair.dialer->transmit(0x11);
    ASSERT_TRUE(pair.a.pumpUntil([&] { return !pair.a.received.empty(); }));
    EXPECT_EQ(pair.a.received, (std::vector<uint8_t>{0x11}));

    // Once it goes, the waiting caller gets the line on its next try.
    pair.dialer= {};
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.reported("gone"); }));
    pair.a.reports.clear();
    ASSERT_TRUE(c.pumpUntil([&] { return c.reported("connected"); }));
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.reported("connected"); }));
    third->transmit(0x09);
    ASSERT_TRUE(pair.a.pumpUntil([&] { return pair.a.received.size() >= 2; }));
    EXPECT_EQ(pair.a.received, (std::vector<uint8_t>{0x11, 0x09}));  // nothing of the refused caller's
    EXPECT_EQ(std::count_if(c.reports.begin(), c.reports.end(),
                            [](const std::string& r) { return r.find("busy") != std::string::npos; }),
              1);  // said once, not at every try
}

TEST(TcpLine, AFloodingPeerIsHeldBackByTheKernelAndLosesNothing) {
    test::FakeEdge a;
    std::string error;
    auto listener = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(listener) << error;
    listener->attach(a);
    RawCaller peer(listener.port);
    ASSERT_TRUE(peer.connected);
    ASSERT_TRUE(a.pumpUntil([&] { return a.reported("connected"); }));
    const int small = 4096;  // so that what the kernel holds is mostly the station's side
    ::setsockopt(peer.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // The peer writes as fast as it can while the machine takes nothing: the station reads only
    // the second of codes it can hold, the kernel's buffers fill, and the peer is made to wait.
    constexpr std::size_t FLOOD_LIMIT = 64u << 20;
    std::vector<uint8_t> chunk(64 * 1024);
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = uint8_t(i * 7 + i / 32);
    std::size_t sent = 0;
    bool heldBack = false;
    while (sent < FLOOD_LIMIT && !heldBack) {
        const ssize_t n = ::send(peer.fd, chunk.data(), chunk.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) sent += std::size_t(n);
        heldBack = n < 0 && errno == EAGAIN;
    }
    EXPECT_TRUE(heldBack) << sent << " bytes went out without a wait";
    std::printf("flood: the peer was held back after %zu bytes\n", sent);

    // The line carries them in order, one a character time, with hardly any work waiting on the
    // machine at any moment.
    constexpr std::size_t DELIVERED = 3000;
    std::size_t mostPending = 0;
    ASSERT_TRUE(a.pumpUntil(
        [&] {
            mostPending = std::max(mostPending, a.postedCount() + a.timed->size());
            return a.received.size() >= DELIVERED;
        },
        30));
    EXPECT_LE(mostPending, 3u);
    for (std::size_t i = 0; i < DELIVERED; ++i) {
        ASSERT_EQ(a.received[i], chunk[i % chunk.size()] & 0x1F) << "code " << i;
        if (i > 0) {
            ASSERT_EQ(a.receivedAt[i] - a.receivedAt[i - 1], 160'000'000u) << "code " << i;
        }
    }
}

TEST(TcpLine, TheDialerWaitsForAListenerThatIsNotThereYet) {
    // Find a free port, then let nobody listen on it for a while.
    std::string error;
    uint16_t port;
    {
        auto probe = TcpLine::listen("127.0.0.1", 0, error);
        ASSERT_TRUE(probe) << error;
        port = probe.port;
    }
    test::FakeEdge a, b;
    auto dialer = TcpLine::connect("127.0.0.1", port, error);
    dialer->attach(b);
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
    auto first = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(first);
    EXPECT_FALSE(TcpLine::listen("127.0.0.1", first.port, error));
    EXPECT_NE(error.find("Address already in use"), std::string::npos) << error;
    EXPECT_FALSE(TcpLine::connect("", 4000, error));
}

// A far end of our own on loopback: a plain socket connected to the station's listening line,
// with a receive buffer as small as the kernel allows.
struct SlowFarEnd {
    int fd = -1;
    explicit SlowFarEnd(uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 1024;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~SlowFarEnd() {
        if (fd >= 0) ::close(fd);
    }
};

constexpr uint64_t CHARACTER_NS = 160'000'000;

TEST(TcpLine, AFarEndThatReadsSlowlyGetsEveryCodeInOrder) {
    test::FakeEdge edge;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(line) << error;
    line->attach(edge);
    SlowFarEnd far(line.port);
    ASSERT_GE(far.fd, 0);
    ASSERT_TRUE(edge.pumpUntil([&] { return edge.reported("connected"); }));

    // Far more than the kernel's buffers hold: the station is held back, waiting for each echo.
    constexpr std::size_t COUNT = 20000;
    std::vector<uint8_t> got;
    std::thread reader([&] {
        uint8_t buffer[64];
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < COUNT && std::chrono::steady_clock::now() < until) {
            pollfd p{far.fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = ::recv(far.fd, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            got.insert(got.end(), buffer, buffer + n);
            std::this_thread::sleep_for(std::chrono::microseconds(500));  // a slow reader
        }
    });
    bool allEchoed = true;
    for (std::size_t i = 0; i < COUNT && allEchoed; ++i) {
        edge.advance(CHARACTER_NS);
        line->transmitStarted(uint8_t(i % 32));
        line->transmit(uint8_t(i % 32));
        allEchoed = edge.pumpPostedUntil([&] { return edge.received.size() == i + 1; }, 30);
    }
    reader.join();
    EXPECT_TRUE(allEchoed);
    ASSERT_EQ(got.size(), COUNT);
    for (std::size_t i = 0; i < COUNT; ++i) ASSERT_EQ(got[i], i % 32) << "at " << i;
    EXPECT_EQ(edge.received, got);  // each echo came when its code had gone
}

TEST(TcpLine, AFarEndThatStopsReadingIsDroppedAndTheListenerWaitsForTheNext) {
    test::FakeEdge edge;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error, TcpLineTimings{.stall = std::chrono::milliseconds(300)});
    ASSERT_TRUE(line) << error;
    line->attach(edge);
    SlowFarEnd far(line.port);  // which reads nothing
    ASSERT_GE(far.fd, 0);
    ASSERT_TRUE(edge.pumpUntil([&] { return edge.reported("connected"); }));
    // The station types until its codes no longer come back: the kernel's buffers are full.
    for (std::size_t i = 0; i < 1'000'000; ++i) {
        edge.advance(CHARACTER_NS);
        line->transmit(3);
        if (!edge.pumpPostedUntil([&] { return edge.received.size() == i + 1; }, 0.2)) break;
    }
    const std::size_t echoed = edge.received.size();
    ASSERT_TRUE(edge.pumpPostedUntil([&] { return edge.reported("is not reading (nothing taken for 300 ms)"); }));
    EXPECT_TRUE(edge.pumpPostedUntil([&] { return edge.reported("line: 1 code not sent"); }));
    EXPECT_TRUE(edge.pumpPostedUntil([&] { return edge.reported("gone; waiting on port"); }));
    EXPECT_EQ(edge.received.size(), echoed);  // what was not sent was not echoed

    SlowFarEnd next(line.port);
    ASSERT_GE(next.fd, 0);
    EXPECT_TRUE(edge.pumpPostedUntil([&] { return edge.reports.back().find("connected") != std::string::npos; }));
}

TEST(TcpLine, TheStationsEchoComesInItsTimeBeforeTheFarEndsQueuedCodes) {
    test::FakeEdge edge;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(line) << error;
    line->attach(edge);
    SlowFarEnd far(line.port);
    ASSERT_GE(far.fd, 0);
    ASSERT_TRUE(edge.pumpUntil([&] { return edge.reported("connected"); }));
    const uint8_t codes[] = {1, 2, 3, 4, 5, 6};  // within the inbox's second of codes
    ASSERT_EQ(::send(far.fd, codes, sizeof codes, 0), ssize_t(sizeof codes));
    ASSERT_TRUE(edge.pumpPostedUntil([&] { return edge.received.size() == 1; }));
    const uint64_t start = edge.now;
    edge.runUntil(start + 200'000'000);  // the second far-end code has landed, the third is on its way
    line->transmitStarted(20);
    edge.runUntil(start + 360'000'000);
    line->transmit(20);
    ASSERT_TRUE(edge.pumpPostedUntil([&] { return !line->ownCodeOnTheLine(); }));
    edge.runUntil(start + 2'000'000'000);
    EXPECT_EQ(edge.received, (std::vector<uint8_t>{1, 2, 20, 3, 4, 5, 6}));
    ASSERT_EQ(edge.receivedAt.size(), 7u);
    EXPECT_EQ(edge.receivedAt[2] - start, 360'000'000u);  // one character time after the write
    EXPECT_EQ(edge.receivedAt[3] - start, 520'000'000u);  // the far end's next code after it
}

TEST(TcpLine, ALineWhoseReaderCannotStartSaysSoAndTakesNoCode) {
    test::FakeEdge edge;
    std::string error;
    auto line = TcpLine::listen("127.0.0.1", 0, error);
    ASSERT_TRUE(line) << error;
    // A sanitizer's first look at a type needs descriptors of its own: it has looked before.
    (void)line->leadsOutside();
    (void)static_cast<machine::Edge&>(edge).nowNs();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit none = before;
    none.rlim_cur = rlim_t(lowestFree);  // no descriptor more for the reader's wake-up
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    line->attach(edge);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(edge.reported("line: cannot start its reader")) << edge.latestNotice();
    EXPECT_FALSE(line->running());
    line->transmitStarted(3);
    line->transmit(3);
    edge.runAll();
    EXPECT_TRUE(edge.received.empty());
    line->detach();
}

}  // namespace
}  // namespace host::lines
