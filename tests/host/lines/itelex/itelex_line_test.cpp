#include "host/lines/itelex/itelex_line.h"

#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <sys/resource.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "tests/host/fake_edge.h"
#include "itelex_test_peer.h"
#include "itelex_test_station.h"

namespace host::itelex {
namespace {

using test::PeerPacket;
using test::TestPeer;

constexpr uint8_t VERSION = 0x07, DIRECT_DIAL = 0x01, BAUDOT = 0x02, END = 0x03, REJECT = 0x04, ACK = 0x06;
constexpr uint64_t CHARACTER_NS = 160'000'000;

// The station's side, answering or calling on loopback.
struct Station : test::ItelexStation {
    void listen() { use(ItelexLine::listen("127.0.0.1", 0, error)); }
    void call(uint16_t port, const std::string& extension = "") {
        use(ItelexLine::call("127.0.0.1", port, extension, error));
    }
};

// The next packet from the station that `wanted` accepts, the station pumped meanwhile (its
// acknowledges come once a second).
std::optional<PeerPacket> next(TestPeer& peer, Station& station, const std::function<bool(const PeerPacket&)>& wanted,
                               int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        station.edge.pumpUntil([] { return false; }, 0.01);
        while (auto p = peer.read(10))
            if (wanted(*p)) return p;
    }
    return std::nullopt;
}
bool anyPacket(const PeerPacket&) { return true; }
auto ofType(uint8_t type) {
    return [type](const PeerPacket& p) { return p.type == type; };
}
// The codes of the Baudot packets the peer reads until it has `count`, as the adapter has them.
std::vector<uint8_t> codesFrom(TestPeer& peer, Station& station, std::size_t count, std::vector<uint8_t>* wire = nullptr) {
    std::vector<uint8_t> codes;
    while (codes.size() < count) {
        auto p = next(peer, station, ofType(BAUDOT));
        if (!p) break;
        for (uint8_t byte : p->data) {
            if (wire) wire->push_back(byte);
            codes.push_back(test::MIRRORED[byte & 0x1F]);
        }
    }
    return codes;
}

// A call up between the station and a test peer, in either role.
struct Call {
    Station station;
    TestPeer peer;
    bool stationCalls;

    explicit Call(bool calls, const std::string& extension = "12") : stationCalls(calls) {
        if (calls) {
            const uint16_t port = peer.listen();
            station.call(port, extension);
            EXPECT_TRUE(peer.accept());
            auto version = next(peer, station, anyPacket);  // the station greets from the machine's side
            EXPECT_TRUE(version && version->type == VERSION && version->data.at(0) == 1 && version->text(1) == "ZELTAR");
            auto dial = next(peer, station, anyPacket);
            EXPECT_TRUE(dial && dial->type == DIRECT_DIAL && dial->data == std::vector<uint8_t>{12});
            peer.sendVersion("ZELTAR TEST");
            EXPECT_TRUE(station.heard("connected to 127.0.0.1:" + std::to_string(port) + " (ZELTAR TEST)"));
        } else {
            station.listen();
            EXPECT_TRUE(peer.connect(station.line.port));
            peer.sendVersion("ZELTAR TEST");
            peer.sendDirectDial(0);
            EXPECT_TRUE(station.heard("(ZELTAR TEST)"));
            EXPECT_TRUE(station.edge.reported("call from 127.0.0.1:"));
            auto version = peer.read(5000);
            EXPECT_TRUE(version && version->type == VERSION && version->text(1) == "ZELTAR");
        }
    }
};

class BothRoles : public ::testing::TestWithParam<bool> {};

TEST_P(BothRoles, CyrillicLatinAndFiguresCrossCodeByCode) {
    Call call(GetParam());
    Station& station = call.station;
    // Ж, Latin A, the figure 4: shifts included, as the adapter has them.
    const std::vector<uint8_t> out = {0, 30, 31, 3, 27, 10};
    station.type(out);
    // Each code comes back to the station's own receiver as it goes out: one character time
    // after the station wrote it.
    ASSERT_EQ(station.edge.received, out);
    EXPECT_EQ(station.edge.receivedAt, station.transmittedAt);
    std::vector<uint8_t> wire;
    EXPECT_EQ(codesFrom(call.peer, station, out.size(), &wire), out);
    EXPECT_EQ(wire, (std::vector<uint8_t>{0x00, 0x0F, 0x1F, 0x18, 0x1B, 0x0A}));  // the bits turned

    // П, figure 2, Latin L: the far end's codes reach the adapter one character time apart.
    const std::vector<uint8_t> in = {0, 22, 27, 19, 31, 18};
    call.peer.sendBytes({BAUDOT, 6, 0x00, 0x0D, 0x1B, 0x19, 0x1F, 0x09});
    ASSERT_TRUE(station.received(out.size() + in.size()));
    EXPECT_EQ(std::vector<uint8_t>(station.edge.received.begin() + 6, station.edge.received.end()), in);
    for (std::size_t i = 7; i < station.edge.received.size(); ++i)
        EXPECT_EQ(station.edge.receivedAt[i] - station.edge.receivedAt[i - 1], CHARACTER_NS);

    // And the station acknowledges them as printed.
    auto ack = next(call.peer, station, [](const PeerPacket& p) { return p.type == ACK && p.data.at(0) == 6; });
    EXPECT_TRUE(ack);
}

TEST_P(BothRoles, ALongDirectiveWaitsForASlowFarEndAndArrivesWhole) {
    Call call(GetParam());
    Station& station = call.station;
    std::vector<uint8_t> directive;
    for (int i = 0; i < 60; ++i) directive.push_back(uint8_t(1 + i % 26));
    station.type(directive);

    std::vector<uint8_t> arrived;
    std::size_t acknowledged = 0;
    while (arrived.size() < directive.size()) {
        // Take what the station sends until it stops; it must never be more than 17 ahead.
        while (auto p = next(call.peer, station, ofType(BAUDOT), 300)) {
            for (uint8_t byte : p->data) arrived.push_back(test::MIRRORED[byte]);
            ASSERT_LE(arrived.size() - acknowledged, 17u);
        }
        // The echoes wait with their codes: the station shows only what went out.
        station.edge.pumpUntil([] { return false; }, 0.05);
        EXPECT_EQ(station.edge.received, arrived);
        ASSERT_GT(arrived.size(), acknowledged) << "the station stopped sending";
        acknowledged += (arrived.size() - acknowledged + 1) / 2;  // the far end prints half of what waits
        call.peer.sendAcknowledge(uint8_t(acknowledged));
    }
    EXPECT_EQ(arrived, directive);
    station.edge.pumpUntil([] { return false; }, 0.05);
    EXPECT_EQ(station.edge.received, directive);
}

TEST_P(BothRoles, TheFarEndEndsTheCallAndGoesAway) {
    Call call(GetParam());
    Station& station = call.station;
    call.peer.sendEnd();
    call.peer.close();
    ASSERT_TRUE(station.heard("ended the call"));
    station.edge.reports.clear();
    TestPeer again;  // the next caller, kept on the line until the end
    if (call.stationCalls) {
        // The caller calls again when the operator presses the key.
        EXPECT_EQ(station.line.callKey->callKeyAction(), "call again");
        TestPeer& peer = call.peer;
        station.line.callKey->pressCallKey();
        EXPECT_TRUE(station.heard("calling 127.0.0.1:"));
        EXPECT_NE(station.line.callKey->callKeyAction(), "call again");  // calling, or connected already
        ASSERT_TRUE(peer.accept());
        auto version = next(peer, station, anyPacket);
        ASSERT_TRUE(version);
        EXPECT_EQ(version->type, VERSION);
        peer.sendVersion("AGAIN");
        EXPECT_TRUE(station.heard("(AGAIN)"));
    } else {
        // The answering side waits for the next call.
        EXPECT_EQ(station.line.callKey->callKeyAction(), "");
        ASSERT_TRUE(again.connect(station.line.port));
        again.sendVersion("AGAIN");
        EXPECT_TRUE(station.heard("(AGAIN)"));
    }
    EXPECT_EQ(station.line.callKey->callKeyAction(), "end the call");
}

TEST_P(BothRoles, TheOperatorOrAStoppingMachineEndsTheCall) {
    {
        Call call(GetParam());
        EXPECT_EQ(call.station.line.callKey->callKeyAction(), "end the call");
        call.station.line.callKey->pressCallKey();
        EXPECT_TRUE(call.station.heard("ended"));
        auto end = next(call.peer, call.station, ofType(END));
        ASSERT_TRUE(end);
        EXPECT_EQ(end->type, END);
        EXPECT_TRUE(call.peer.ended(5000));
    }
    Call call(GetParam());
    call.station.line->detach();
    auto end = next(call.peer, call.station, ofType(END));
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, END);
    EXPECT_TRUE(call.peer.ended(5000));
}

TEST_P(BothRoles, AMalformedPacketIsRejectedAndReported) {
    Call call(GetParam());
    call.peer.sendBytes({ACK, 0});
    ASSERT_TRUE(call.station.heard("malformed packet from 127.0.0.1:"));
    EXPECT_TRUE(call.station.edge.reported("an acknowledge packet of length 0 (1 to 255 allowed); call rejected"));
    auto reject = next(call.peer, call.station, ofType(REJECT));
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->text(), "der");
    EXPECT_TRUE(call.peer.ended(5000));
}

INSTANTIATE_TEST_SUITE_P(ItelexLine, BothRoles, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StationCalls" : "StationAnswers"; });

TEST(ItelexLine, ASecondCallerIsToldTheStationIsBusy) {
    Call call(false);
    TestPeer second;
    ASSERT_TRUE(second.connect(call.station.line.port));
    second.sendVersion("SECOND");
    auto reject = second.read(5000);
    ASSERT_TRUE(reject);
    EXPECT_EQ(reject->type, REJECT);
    EXPECT_EQ(reject->text(), "occ");
    EXPECT_TRUE(second.ended(5000));
    EXPECT_TRUE(call.station.heard("was turned away as busy (occ); the call goes on"));
    // The first call goes on.
    call.peer.sendCodes({31, 3});
    ASSERT_TRUE(call.station.received(2));
    EXPECT_EQ(call.station.edge.received, (std::vector<uint8_t>{31, 3}));
}

TEST(ItelexLine, ACallerThatHungUpLeavesTheLineFreeForTheNext) {
    Call call(false);
    call.peer.close();  // gone without an end packet
    TestPeer next;
    ASSERT_TRUE(next.connect(call.station.line.port));
    next.sendVersion("NEXT");
    EXPECT_TRUE(call.station.heard("(NEXT)"));
    EXPECT_TRUE(call.station.edge.reported("lost"));
    EXPECT_FALSE(call.station.edge.reported("turned away"));
}

TEST(ItelexLine, APacketCutOffByTheFarEndIsReported) {
    Call call(false);
    call.peer.sendBytes({VERSION, 5, 0x01});
    call.peer.shutdownSending();
    EXPECT_TRUE(call.station.heard("the connection closed in the middle of a version packet; call rejected"));
    EXPECT_TRUE(call.station.edge.reported("waiting for the next call on port"));
}

TEST(ItelexLine, ARejectedCallIsReportedInWords) {
    Station station;
    TestPeer peer;
    station.call(peer.listen());
    ASSERT_TRUE(peer.accept());
    peer.sendPacket(REJECT, {'a', 'b', 's', 0, 0});
    EXPECT_TRUE(station.heard("rejected the call: the far station is not available (abs)"));
    EXPECT_EQ(station.line.callKey->callKeyAction(), "call again");
}

TEST(ItelexLine, ItsTraceHasEveryPacketDecodedTheCodesAndTheCallsStates) {
    const auto path = std::filesystem::temp_directory_path() / ("zeltar_itelex_trace." + std::to_string(::getpid()));
    {
        std::string error;
        auto trace = lines::LineTrace::open(path, 1 << 20, error);
        ASSERT_TRUE(trace) << error;
        Station station;
        station.line = ItelexLine::listen("127.0.0.1", 0, station.error);
        ASSERT_TRUE(station.line) << station.error;
        station.line->traceTo(trace);
        station.line->attach(station.edge);
        TestPeer peer;
        ASSERT_TRUE(peer.connect(station.line.port));
        peer.sendVersion("ZELTAR TEST");
        peer.sendDirectDial(0);
        ASSERT_TRUE(station.heard("(ZELTAR TEST)"));
        station.type({31, 3});  // Latin A
        EXPECT_EQ(codesFrom(peer, station, 2), (std::vector<uint8_t>{31, 3}));
        peer.sendBytes({BAUDOT, 1, 0x18});  // A, its bits turned
        ASSERT_TRUE(station.received(3));
        peer.sendEnd();
        ASSERT_TRUE(station.heard("ended the call"));
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    std::filesystem::remove(path);
    for (const char* part : {"i-Telex <- 127.0.0.1:", ": version 1 \"ZELTAR TEST\"\n", ": direct dial none\n",
                             "i-Telex -> 127.0.0.1:", ": version 1 \"ZELTAR\"\n", ": Baudot data, 1 code: 31\n",
                             ": Baudot data, 1 code: 3\n", ": end\n", " is up, in packets\n", " is ended\n",
                             "the station writes code 3 (Latin 'A')\n", "the far end's code 3 (Latin 'A') reaches the station\n",
                             "notice: i-Telex: call from 127.0.0.1:"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(ItelexLine, ACallBeingPlacedIsCalledOffByTheCallKeyWhileTheDirectoryIsSilent) {
    TestPeer silentDirectory;  // takes the connection and never answers
    ItelexOptions options;
    options.directory = {{"127.0.0.1", silentDirectory.listen()}};
    Station station;
    station.use(ItelexLine::callNumber(4711, options, station.error));
    // The look-up goes on beside the line's reader: the key says it can call the call off.
    ASSERT_TRUE(station.edge.pumpPostedUntil([&] { return station.line.callKey->callKeyAction() == "call off the call"; }));
    station.line.callKey->pressCallKey();
    EXPECT_TRUE(station.heard("the call to number 4711 (looking it up in the directory) is called off", 2));
    EXPECT_EQ(station.line.callKey->callKeyAction(), "call again");
    EXPECT_FALSE(station.edge.reported("no directory server answered"));
}

TEST(ItelexLine, ALineWhoseReaderCannotStartSaysSoAndTakesNoCode) {
    Station station;
    auto line = ItelexLine::listen("127.0.0.1", 0, station.error);
    ASSERT_TRUE(line) << station.error;
    // A sanitizer's first look at a type needs descriptors of its own: it has looked before.
    (void)line->leadsOutside();
    (void)static_cast<machine::Edge&>(station.edge).nowNs();
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const int lowestFree = ::dup(0);
    ::close(lowestFree);
    rlimit none = before;
    none.rlim_cur = rlim_t(lowestFree);  // no descriptor more for the reader's wake-up
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    line->attach(station.edge);
    ::setrlimit(RLIMIT_NOFILE, &before);
    EXPECT_TRUE(station.edge.reported("line: cannot start its reader")) << station.edge.latestNotice();
    // Typing and the keys reach no transport: nothing is sent, nothing comes back, nothing breaks.
    line->transmitStarted(3);
    line->transmit(3);
    line.callKey->pressCallKey();
    EXPECT_FALSE(line.callKey->askWhoAreYou());
    station.edge.runAll();
    EXPECT_TRUE(station.edge.received.empty());
    EXPECT_EQ(line.callKey->callKeyAction(), "");
    line->detach();
}

TEST(ItelexLine, ACallerThatCannotGetThroughIsTold) {
    uint16_t port;
    {
        TestPeer probe;
        port = probe.listen();  // a free port, then nobody there
    }
    Station station;
    station.call(port);
    EXPECT_TRUE(station.heard("cannot reach 127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(station.line.callKey->callKeyAction(), "call again");
    // Without a call nothing is sent, so nothing comes back as if it had been; said once.
    station.type({31, 3});
    EXPECT_TRUE(station.edge.received.empty());
    EXPECT_TRUE(station.heard("i-Telex: no call is up: what is typed now is not sent"));
}

TEST(ItelexLine, APlainTextCallerTypesAndReadsText) {
    Station station;
    station.listen();
    TestPeer person;
    ASSERT_TRUE(person.connect(station.line.port));
    person.sendText("ZCZC привет 42\r\n");
    // Z C Z C space, Cyrillic П Р И В Е Т, space, figures 4 2, carriage return, line feed.
    const std::vector<uint8_t> codes = {31, 17, 14, 17, 14, 4, 0, 22, 10, 6, 19, 1, 16, 4, 27, 10, 19, 8, 2};
    ASSERT_TRUE(station.received(codes.size()));
    EXPECT_EQ(station.edge.received, codes);
    EXPECT_TRUE(station.edge.reported("text call from 127.0.0.1:"));

    // Read as an ITA2 teleprinter reads it: Cyrillic in Latin letters, figure code 10 a 4.
    station.type({0, 30, 4, 27, 10, 8, 2});
    EXPECT_EQ(person.readText(6, 5000), "V 4\r\n");
}

TEST(ItelexLine, AFastFarEndIsHeldBackByTcpAndNothingIsLost) {
    Call call(false);
    Station& station = call.station;
    // The far end ignores the window and sends as fast as the connection takes it; the station
    // does not run meanwhile.
    const int fd = call.peer.fd();
    const int small = 16384;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<uint8_t> stream, codes;
    for (int packet = 0; packet < 20000; ++packet) {
        stream.insert(stream.end(), {BAUDOT, 50});
        for (int i = 0; i < 50; ++i) {
            codes.push_back(uint8_t((packet + i) % 32));
            stream.push_back(test::MIRRORED[codes.back()]);
        }
    }
    std::size_t accepted = 0;
    while (accepted < stream.size()) {
        const ssize_t n = ::send(fd, stream.data() + accepted, stream.size() - accepted, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n <= 0) break;
        accepted += std::size_t(n);
    }
    ASSERT_LT(accepted, stream.size()) << "the connection took every code without pause";
    // The line took one chunk for the machine and left the rest in the kernel.
    {
        std::lock_guard lock(station.edge.mutex);
        EXPECT_LE(station.edge.posted.size(), 3u);
    }
    // The packet the kernel cut goes out whole as the station reads; then everything arrives.
    const std::size_t whole = (accepted + 51) / 52 * 52;
    while (accepted < whole) {
        station.edge.pumpUntil([] { return false; }, 0.01);
        const ssize_t n = ::send(fd, stream.data() + accepted, whole - accepted, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) accepted += std::size_t(n);
    }
    const std::vector<uint8_t> sent(codes.begin(), codes.begin() + std::ptrdiff_t(whole / 52 * 50));
    ASSERT_TRUE(station.received(sent.size(), 60));
    EXPECT_EQ(station.edge.received, sent);
}

// A text caller that reads nothing while the station types to it: what it owes the station is
// bounded (the call ends), the ended call's connection goes within seconds all the same, and a
// caller who comes meanwhile is answered, not turned away as busy.
TEST(ItelexLine, AnEndedCallsSocketGoesSoonWhateverTheFarEndDoes) {
    for (const bool nextCaller : {false, true}) {
        SCOPED_TRACE(nextCaller ? "with a caller waiting" : "alone");
        Station station;
        // The ended call's last bytes get a fifth of a second, and so does the lingering close.
        const ConnectionTimings quick{.linger = std::chrono::milliseconds(200), .hangUpFlush = std::chrono::milliseconds(200)};
        station.use(ItelexLine::listen("127.0.0.1", 0, ItelexOptions{}, station.error, quick));
        TestPeer person;
        ASSERT_TRUE(person.connect(station.line.port));
        person.sendText("hello\r\n");
        ASSERT_TRUE(station.heard("text call from"));
        station.line->transmit(31);  // Latin letters, then letters without end
        const auto ended = [&] { return station.edge.reported("waiting for the next call"); };
        for (int i = 0; i < 2'000'000 && !ended(); ++i) {
            station.line->transmit(3);
            // The machine goes on once the line's reader has taken what it wrote so far.
            if (i % 4096 == 0) station.edge.pumpPostedUntil([&] { return !station.line->ownCodeOnTheLine(); });
        }
        ASSERT_TRUE(ended()) << "the far end owes the station without bound";
        TestPeer next;
        if (nextCaller) {
            ASSERT_TRUE(next.connect(station.line.port));
            next.sendVersion("NEXT");
            EXPECT_TRUE(station.heard("(NEXT)", 10)) << station.edge.latestNotice();
            EXPECT_FALSE(station.edge.reported("turned away"));
        }
        auto established = [&] {
            tcp_info info{};
            socklen_t length = sizeof info;
            return ::getsockopt(person.fd(), IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
                   info.tcpi_state == TCP_ESTABLISHED;
        };
        for (int tenths = 0; tenths < 80 && established(); ++tenths) station.edge.pumpUntil([] { return false; }, 0.1);
        EXPECT_FALSE(established());
    }
}

// A text caller that pushes text as fast as the connection takes it and then hangs up keeps
// the station no longer than the line's bound on waiting text: beyond it the call is ended,
// the operator hears how much was not printed, and the next caller is answered. A caller who
// sends less and hangs up has it all printed, and then the line is free.
TEST(ItelexLine, ATextCallerThatLeavesFreesTheLine) {
    const struct {
        const char* what;
        std::size_t most;  // bytes the caller sends at most
        bool overflows;
    } cases[] = {{"a burst beyond the bound", 4u << 20, true}, {"a short text", 500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Station station;
        station.listen();
        TestPeer person;
        ASSERT_TRUE(person.connect(station.line.port));
        const std::string text(64 * 1024, 'R');
        std::size_t sent = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (sent < c.most && std::chrono::steady_clock::now() < until) {
            const std::size_t chunk = std::min(text.size(), c.most - sent);
            const ssize_t n = ::send(person.fd(), text.data(), chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && errno != EAGAIN) break;  // the station ended the call
            if (n > 0) sent += std::size_t(n);
            else station.edge.pumpUntil([] { return false; }, 0.01);
        }
        person.close();
        if (c.overflows) {
            EXPECT_TRUE(station.heard("characters not printed", 10)) << station.edge.latestNotice();
        } else {
            // R is one code, after the letters shift that opens the text.
            ASSERT_TRUE(station.received(c.most + 1, 30));
            EXPECT_EQ(station.edge.received.size(), c.most + 1);
            EXPECT_TRUE(station.heard("ended", 10)) << station.edge.latestNotice();
        }
        TestPeer next;
        ASSERT_TRUE(next.connect(station.line.port));
        next.sendVersion("NEXT");
        EXPECT_TRUE(station.heard("(NEXT)", 10)) << station.edge.latestNotice();
        EXPECT_FALSE(station.edge.reported("turned away"));
    }
}

// A far end that sends nothing but heartbeats as fast as it can is read at a bounded rate: the
// station's process stays far from a core's worth of work (a spinning reader and the flood
// together take more than one), with a wide margin.
TEST(ItelexLine, AFloodOfHeartbeatsIsReadAtABoundedRate) {
    Call call(false);
    Station& station = call.station;
    const int fd = call.peer.fd();
    std::thread flood([fd] {
        const std::vector<uint8_t> beats(8192, 0);  // heartbeat packets, each a type and a length of 0
        while (::send(fd, beats.data(), beats.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    auto cpuSeconds = [] {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    const double before = cpuSeconds();
    station.edge.pumpUntil([] { return false; }, 2.0);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double share = (cpuSeconds() - before) / wall;
    ::shutdown(fd, SHUT_RDWR);
    flood.join();
    EXPECT_LT(share, 0.5) << "a flood of heartbeats keeps the station busy";
}

}  // namespace
}  // namespace host::itelex
