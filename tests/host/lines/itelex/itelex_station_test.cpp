// The station as a member of the network uses it: one line that answers and dials, one call at a
// time, through the call key (dial, redial, hang-up) with its events, and every call in the call
// log; a far end that is busy, a relay whose calls end at once.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/lines/itelex/itelex_line.h"
#include "itelex_test_peer.h"
#include "itelex_test_server.h"
#include "itelex_test_station.h"

namespace host::itelex {
namespace {

using test::TestPeer;
using Kind = CallEvent::Kind;

constexpr uint8_t VERSION = 0x07, BAUDOT = 0x02, REJECT = 0x04;

// A folder of its own for the call log, gone afterwards.
struct LogFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("zeltar-calls." + std::to_string(::getpid()) + "." + std::to_string(counter()++));
    LogFolder() { std::filesystem::create_directories(path); }
    ~LogFolder() { std::filesystem::remove_all(path); }
    static int& counter() {
        static int n = 0;
        return n;
    }
    // The call log's lines after the header, each split at its tabs.
    std::vector<std::vector<std::string>> calls() const {
        std::ifstream in(path / "CALLS.TSV");
        std::vector<std::vector<std::string>> rows;
        std::string line;
        bool header = true;
        while (std::getline(in, line)) {
            if (header) {
                header = false;
                continue;
            }
            std::vector<std::string> fields;
            std::stringstream split(line);
            std::string field;
            while (std::getline(split, field, '\t')) fields.push_back(field);
            rows.push_back(fields);
        }
        return rows;
    }
};

// A station whose call key's events are kept, in order.
struct Station : test::ItelexStation {
    ItelexOptions options;
    ConnectionTimings timings;
    std::vector<CallEvent> events;

    Station() {
        options.call.answerback = "ZELTAR TEST";
        options.directory.clear();
    }
    void listening() { take(ItelexLine::listen("127.0.0.1", 0, options, error, timings)); }
    void dialling() { take(ItelexLine::dialOnly(options, error, timings)); }
    void take(lines::OpenedLine made) {
        ASSERT_TRUE(made) << error;
        made.callKey->listen([this](const CallEvent& e) { events.push_back(e); });
        use(std::move(made));
    }
    bool dial(const std::string& text) {
        std::string why;
        auto target = calls::parseAddress(text, why);
        EXPECT_TRUE(target) << why;
        return target && line.callKey->dial(*target, why);
    }
    bool happened(Kind kind, double seconds = 5) {
        return edge.pumpUntil([&] { return count(kind) > 0; }, seconds);
    }
    std::size_t count(Kind kind) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.kind == kind;
        return n;
    }
    const CallEvent* last(Kind kind) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == kind) return &*it;
        return nullptr;
    }
    std::string farText() const {
        std::string text;
        for (const auto& e : events)
            if (e.kind == Kind::FarText) text += e.text;
        return text;
    }
    std::string reports() const {
        std::string all;
        for (const auto& r : edge.reports) all += r + "\n";
        return all;
    }
};

// A packet from the peer that `wanted` accepts, the station pumped meanwhile.
std::optional<test::PeerPacket> packetOf(TestPeer& peer, Station& station, uint8_t type, int timeoutMs = 5000) {
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        station.edge.pumpUntil([] { return false; }, 0.01);
        while (auto p = peer.read(10))
            if (p->type == type) return p;
    }
    return std::nullopt;
}

// A caller on the station's port, greeted and answered.
void callIn(Station& station, TestPeer& caller, const std::string& name) {
    ASSERT_TRUE(caller.connect(station.line.port));
    caller.sendVersion(name);
    caller.sendDirectDial(0);
    ASSERT_TRUE(station.heard("(" + name + ")")) << station.reports();
    ASSERT_TRUE(packetOf(caller, station, VERSION));
}

TEST(ItelexStation, AnswersACallThenDialsOutThenAnswersAgainInOneRun) {
    LogFolder log;
    Station station;
    station.options.callLogFolder = log.path;
    station.listening();
    EXPECT_EQ(station.line.callKey->callKeyAction(), "");  // nothing dialled yet: the key has nothing to do

    {
        SCOPED_TRACE("a call comes in");
        TestPeer first;
        callIn(station, first, "FIRST");
        ASSERT_TRUE(station.happened(Kind::Connected));
        EXPECT_TRUE(station.last(Kind::Connected)->incoming);
        EXPECT_EQ(station.last(Kind::Connected)->software, "FIRST");
        first.sendCodes({31, 3, 2});  // letters, A, a line feed (read as the station reads them)
        ASSERT_TRUE(station.edge.pumpUntil([&] { return station.farText() == "A\n"; })) << station.farText();
        first.sendCodes({27, 10});  // an ITA2 far end's 4, which the station shows as its Ч
        ASSERT_TRUE(station.edge.pumpUntil([&] { return station.farText() == "A\n4"; })) << station.farText();
        first.sendEnd();
        ASSERT_TRUE(station.happened(Kind::Ended));
        EXPECT_FALSE(station.last(Kind::Ended)->byUs);
    }
    station.events.clear();

    TestPeer far;
    const uint16_t farPort = far.listen();
    {
        SCOPED_TRACE("the station dials out through the call key");
        ASSERT_TRUE(station.dial("127.0.0.1:" + std::to_string(farPort) + "/7"));
        ASSERT_TRUE(far.accept());
        ASSERT_TRUE(packetOf(far, station, VERSION));
        far.sendVersion("FAR");
        far.sendCodes({31, 1});  // its first data: the call is up at once
        ASSERT_TRUE(station.happened(Kind::Connected)) << station.reports();
        const CallEvent& up = *station.last(Kind::Connected);
        EXPECT_FALSE(up.incoming);
        EXPECT_EQ(up.host, "127.0.0.1");
        EXPECT_EQ(up.port, farPort);
        EXPECT_EQ(up.extension, "7");
        EXPECT_EQ(up.software, "FAR");
        std::vector<Kind> kinds;
        for (const auto& e : station.events) kinds.push_back(e.kind);
        ASSERT_GE(kinds.size(), 3u);
        EXPECT_EQ(std::vector<Kind>(kinds.begin(), kinds.begin() + 3),
                  (std::vector<Kind>{Kind::Dialling, Kind::Calling, Kind::Connected}));
        ASSERT_TRUE(station.edge.pumpUntil([&] { return station.line.callKey->callKeyAction() == "end the call"; }));

        // One call at a time: a caller now hears busy, and a second dial is refused in words.
        TestPeer second;
        ASSERT_TRUE(second.connect(station.line.port));
        auto busy = second.read(5000);
        ASSERT_TRUE(busy && busy->type == REJECT);
        EXPECT_EQ(busy->text(), "occ");
        std::string why;
        auto other = calls::parseAddress("127.0.0.1:1", why);
        EXPECT_FALSE(station.line.callKey->dial(*other, why));
        EXPECT_EQ(why, "a call is up: end it first (F11)");

        // The station's own codes come back as its echo, the far end's text as it reads it.
        station.type({31, 3});
        EXPECT_TRUE(station.edge.pumpUntil([&] { return station.count(Kind::OwnEchoed) >= 2; }));
        EXPECT_EQ(station.farText(), "E");  // code 1 in the letters
        station.line.callKey->pressCallKey();  // F11 ends the call that is up
        ASSERT_TRUE(station.happened(Kind::Ended));
        EXPECT_TRUE(station.last(Kind::Ended)->byUs);
        EXPECT_TRUE(station.edge.pumpPostedUntil([&] { return station.line.callKey->callKeyAction() == "call again"; }));
    }
    station.events.clear();

    {
        SCOPED_TRACE("and answers again");
        TestPeer third;
        callIn(station, third, "THIRD");
        ASSERT_TRUE(station.happened(Kind::Connected));
        EXPECT_TRUE(station.last(Kind::Connected)->incoming);
        third.sendEnd();
        ASSERT_TRUE(station.happened(Kind::Ended));
    }

    // Every call, both ways, in the call log: direction, far end, software, how it ended.
    ASSERT_TRUE(station.edge.pumpUntil([&] { return log.calls().size() >= 4; })) << station.reports();
    const auto rows = log.calls();
    ASSERT_EQ(rows.size(), 4u);
    for (const auto& row : rows) ASSERT_EQ(row.size(), 13u);
    EXPECT_EQ(rows[0][1], "in");
    EXPECT_EQ(rows[0][6], "FIRST");
    EXPECT_EQ(rows[0][11], "far-end");
    EXPECT_EQ(rows[1][1], "in");  // the caller turned away while the station's own call was up
    EXPECT_EQ(rows[1][11], "turned-away");
    EXPECT_EQ(rows[2][1], "out");
    EXPECT_EQ(rows[2][3], "127.0.0.1");
    EXPECT_EQ(rows[2][4], std::to_string(farPort));
    EXPECT_EQ(rows[2][5], "7");
    EXPECT_EQ(rows[2][6], "FAR");
    EXPECT_EQ(rows[2][9], "2");   // codes sent
    EXPECT_EQ(rows[2][10], "2");  // codes received
    EXPECT_EQ(rows[2][11], "here");
    EXPECT_EQ(rows[3][6], "THIRD");
}

// A called far end that sends its version, an acknowledge and then its reject is busy, never
// connected; said with the key to try again, and dialled again by itself when asked for.
TEST(ItelexStation, ABusyFarEndIsSaidWithTheKeyAndDialledAgainByItself) {
    std::atomic<int> tries{0};
    test::TestServer busyStation([&](int fd) {
        ++tries;
        test::readPacket(fd);  // its version
        test::sendAll(fd, {VERSION, 0x04, 0x01, 'B', 'Y', 0x00});
        test::sendAll(fd, {0x06, 0x01, 0x00});
        ::usleep(300'000);
        test::sendAll(fd, {REJECT, 0x03, 'o', 'c', 'c'});
        test::readPacket(fd, 1000);
    });
    LogFolder log;
    Station station;
    station.options.callLogFolder = log.path;
    station.options.redials = 1;
    station.timings.redialPause = std::chrono::milliseconds(1000);
    station.dialling();
    ASSERT_TRUE(station.dial("127.0.0.1:" + std::to_string(busyStation.port())));
    ASSERT_TRUE(station.heard("rejected the call: the far station is busy (occ)")) << station.reports();
    ASSERT_TRUE(station.heard("i-Telex: dialling again in 1 second (F11 stops it)"));
    ASSERT_TRUE(station.heard("dialling 127.0.0.1:" + std::to_string(busyStation.port()) + " again (try 2 of 2)"));
    ASSERT_TRUE(station.edge.pumpUntil([&] { return station.count(Kind::NotThrough) >= 2; })) << station.reports();
    ASSERT_TRUE(station.heard("the far station is busy (occ); F11 or Ctrl+A r calls again"));
    EXPECT_EQ(tries.load(), 2);
    EXPECT_EQ(station.count(Kind::Connected), 0u) << station.reports();
    EXPECT_FALSE(station.edge.reported("connected to"));
    EXPECT_EQ(station.last(Kind::NotThrough)->failure, CallEvent::Failure::Busy);
    ASSERT_TRUE(station.edge.pumpUntil([&] { return log.calls().size() >= 2; }));
    EXPECT_EQ(log.calls()[0][11], "rejected");
    EXPECT_EQ(log.calls()[0][12], "the far station is busy (occ)");

    // The key now dials the last target again; during a redial's pause it stops the redial.
    EXPECT_EQ(station.line.callKey->callKeyAction(), "call again");
    std::string why;
    EXPECT_TRUE(station.line.callKey->redial(why)) << why;
    ASSERT_TRUE(station.edge.pumpUntil([&] { return station.line.callKey->callKeyAction() == "stop the redial"; }, 8))
        << station.reports();
    station.line.callKey->pressCallKey();
    EXPECT_TRUE(station.heard("the redial of 127.0.0.1:" + std::to_string(busyStation.port()) + " is stopped"));
    EXPECT_TRUE(station.edge.pumpPostedUntil([&] { return station.line.callKey->callKeyAction() == "call again"; }));
    EXPECT_EQ(tries.load(), 3);

    // Dialling something else stops a redial too.
    EXPECT_TRUE(station.line.callKey->redial(why)) << why;
    ASSERT_TRUE(station.edge.pumpUntil([&] { return station.line.callKey->callKeyAction() == "stop the redial"; }, 8));
    uint16_t nobody;
    {
        TestPeer probe;
        nobody = probe.listen();
    }
    ASSERT_TRUE(station.dial("127.0.0.1:" + std::to_string(nobody)));
    ASSERT_TRUE(station.heard("cannot reach 127.0.0.1:" + std::to_string(nobody)));
    station.edge.pumpUntil([] { return false; }, 1.5);
    EXPECT_EQ(tries.load(), 4) << "the busy station is not dialled again";
}

// A station far end that is not there, and a number not in the directory: said in words.
TEST(ItelexStation, AnAbsentFarEndAndAnUnknownNumberAreSaidInWords) {
    uint16_t port;
    {
        TestPeer probe;
        port = probe.listen();
    }
    test::TestServer directory([&](int fd) {
        test::readPacket(fd);
        test::sendAll(fd, {0x04, 0x00});
    });
    Station station;
    station.options.directory = {{"127.0.0.1", directory.port()}};
    station.dialling();
    ASSERT_TRUE(station.dial("127.0.0.1:" + std::to_string(port)));
    ASSERT_TRUE(station.happened(Kind::NotThrough));
    EXPECT_EQ(station.last(Kind::NotThrough)->failure, CallEvent::Failure::Absent);
    EXPECT_TRUE(station.heard("cannot reach 127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(station.heard("; F11 or Ctrl+A r calls again"));
    station.events.clear();
    ASSERT_TRUE(station.dial("4711"));
    ASSERT_TRUE(station.happened(Kind::NotThrough));
    EXPECT_EQ(station.events.at(1).kind, Kind::LookingUp);
    EXPECT_EQ(station.last(Kind::NotThrough)->failure, CallEvent::Failure::NotFound);
    EXPECT_TRUE(station.heard("number 4711 is not in the directory"));
}

// While the station dials, a caller hears busy; the dial is called off by the key.
TEST(ItelexStation, ACallerWhileTheStationDialsIsTurnedAwayBusy) {
    TestPeer silentDirectory;
    Station station;
    station.options.directory = {{"127.0.0.1", silentDirectory.listen()}};
    station.listening();
    ASSERT_TRUE(station.dial("4711"));
    ASSERT_TRUE(station.edge.pumpPostedUntil([&] { return station.line.callKey->callKeyAction() == "call off the call"; }));
    TestPeer caller;
    ASSERT_TRUE(caller.connect(station.line.port));
    auto busy = caller.read(5000);
    ASSERT_TRUE(busy && busy->type == REJECT);
    EXPECT_EQ(busy->text(), "occ");
    EXPECT_TRUE(station.heard("was turned away as busy (occ); the station is dialling"));
    EXPECT_TRUE(station.line.callKey->hangUp());
    ASSERT_TRUE(station.happened(Kind::NotThrough));
    EXPECT_EQ(station.last(Kind::NotThrough)->failure, CallEvent::Failure::Cancelled);
}

// A station that registers while it listens on the loopback address only is told at start.
TEST(ItelexStation, RegisteringOnTheLoopbackAddressOnlyIsToldAtStart) {
    TestPeer silentDirectory;
    Station station;
    station.options.directory = {{"127.0.0.1", silentDirectory.listen()}};
    station.options.number = 4711;
    station.options.pin = 4242;
    station.listening();
    EXPECT_TRUE(station.heard("listens on 127.0.0.1 only, so no other computer can call it under its number"));
}

// While the station dials, a caller through the relay hears busy: the link waits on a
// connection of its own.
TEST(ItelexStation, ACallerThroughTheRelayWhileTheStationDialsIsTurnedAwayBusy) {
    std::atomic<bool> callNow{false};
    std::mutex m;
    std::string answer;
    test::TestServer relay([&](int fd) {
        if (!test::readPacket(fd)) return;
        test::sendAll(fd, {0x82, 0x00});
        for (int i = 0; i < 500 && !callNow; ++i) ::usleep(10'000);
        test::sendAll(fd, {0x83, 0x00});
        test::readPacket(fd);  // the accept
        test::sendAll(fd, {VERSION, 0x04, 0x01, 'P', 'E', 0x00, 0x01, 0x01, 0x00});
        while (auto p = test::readPacket(fd, 3000)) {
            if (p->type != REJECT) continue;
            std::lock_guard lock(m);
            answer.assign(p->data.begin(), p->data.end());
            break;
        }
    });
    TestPeer silentDirectory;
    LogFolder log;
    Station station;
    station.options.number = 4711;
    station.options.pin = 4242;
    station.options.callLogFolder = log.path;
    station.options.directory = {{"127.0.0.1", silentDirectory.listen()}};
    station.take(ItelexLine::relay("127.0.0.1", relay.port(), station.options, station.error));
    ASSERT_TRUE(station.heard("waiting for calls through it"));
    ASSERT_TRUE(station.dial("4712"));
    ASSERT_TRUE(station.edge.pumpPostedUntil([&] { return station.line.callKey->callKeyAction() == "call off the call"; }));
    callNow = true;
    ASSERT_TRUE(station.heard("a call through the centralex relay 127.0.0.1:" + std::to_string(relay.port()) +
                              " was turned away as busy (occ)"));
    ASSERT_TRUE(station.edge.pumpUntil([&] {
        std::lock_guard lock(m);
        return !answer.empty();
    }));
    {
        std::lock_guard lock(m);
        EXPECT_EQ(answer, "occ");
    }
    EXPECT_EQ(station.line.callKey->callKeyAction(), "call off the call");  // the dial goes on
    ASSERT_TRUE(station.edge.pumpUntil([&] { return !log.calls().empty(); }));
    EXPECT_EQ(log.calls()[0][11], "turned-away");
}

// A relay that confirms, hands over a call and sees it end at once is not connected to again
// at once: the station waits a second, then longer while calls keep ending at once, and says
// the relay's repeated notices once.
TEST(ItelexStation, ARelayWhoseCallsEndAtOnceIsConnectedToAgainPaced) {
    test::TestServer relay([&](int fd) {
        if (!test::readPacket(fd)) return;
        test::sendAll(fd, {0x82, 0x00});
        test::sendAll(fd, {0x83, 0x00});
        test::readPacket(fd);
        test::sendAll(fd, {0x03, 0x00});  // the call ends at once
        test::readPacket(fd, 500);
    });
    Station station;
    station.options.number = 4711;
    station.options.pin = 4242;
    station.take(ItelexLine::relay("127.0.0.1", relay.port(), station.options, station.error));
    station.edge.pumpUntil([] { return false; }, 3.5);
    // At once, after 1 s and after 2 s more: about three in 3.5 s (not hundreds).
    EXPECT_GE(relay.connections(), 2);
    EXPECT_LE(relay.connections(), 4);
    std::size_t confirmed = 0;
    for (const auto& r : station.edge.reports) confirmed += r.find("waiting for calls through it") != std::string::npos;
    EXPECT_EQ(confirmed, 1u) << station.reports();
}

}  // namespace
}  // namespace host::itelex
