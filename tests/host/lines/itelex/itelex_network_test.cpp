// The station as a member of the i-Telex network, end to end on loopback: ITA2 and MTK-2 far
// ends of the tests' own in both roles (codes checked one by one, bit order included), the
// who-are-you, the register across calls, a directory server and a centralex relay.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/lines/itelex/itelex_line.h"
#include "itelex_test_peer.h"
#include "itelex_test_server.h"
#include "itelex_test_station.h"
#include "tests/host/fake_edge.h"

namespace host::itelex {
namespace {

using test::PeerPacket;
using test::TestPeer;

// Packet types compared with what the station sends; the scripted directory and relay below write
// their own packets as raw bytes, type first, then length, then body.
constexpr uint8_t VERSION = 0x07, DIRECT_DIAL = 0x01, BAUDOT = 0x02, END = 0x03;

// The options go in when the line is made, so a test changes their fields before it calls use().
// The answerback set here is the text the who-are-you test expects, code by code.
struct Station : test::ItelexStation {
    ItelexOptions options;
    Station() { options.call.answerback = "ZELTAR TEST"; }
};

// The codes the peer reads in Baudot packets until it has `count`; the wire bytes too.
std::vector<uint8_t> codesFrom(TestPeer& peer, Station& station, std::size_t count, std::vector<uint8_t>* wire = nullptr,
                               std::size_t* packets = nullptr) {
    std::vector<uint8_t> codes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (codes.size() < count && std::chrono::steady_clock::now() < until) {
        station.edge.runPosted();
        auto p = peer.read(20);
        if (!p || p->type != BAUDOT) continue;
        if (packets) ++*packets;
        for (uint8_t byte : p->data) {
            if (wire) wire->push_back(byte);
            codes.push_back(test::MIRRORED[byte & 0x1F]);
        }
    }
    return codes;
}

// A call between the station and the peer, the station calling or answering, the peer's
// software named `farName`.
void openCall(Station& station, TestPeer& peer, bool stationCalls, const std::string& farName) {
    if (stationCalls) {
        const uint16_t port = peer.listen();
        station.use(ItelexLine::call("127.0.0.1", port, "", station.options, station.error));
        ASSERT_TRUE(peer.accept());
        peer.sendVersion(farName);
        peer.sendAcknowledge(0);  // more than a version: the call is taken
        ASSERT_TRUE(station.heard("connected to"));
    } else {
        station.use(ItelexLine::listen("127.0.0.1", 0, station.options, station.error));
        ASSERT_TRUE(peer.connect(station.line.port));
        peer.sendVersion(farName);
        peer.sendDirectDial(12);
        ASSERT_TRUE(station.heard("call from"));
        EXPECT_TRUE(station.edge.reported(", extension 12 dialled"));
    }
}

// The parameter is true when the station places the call and false when it answers.
class EitherRole : public ::testing::TestWithParam<bool> {};

TEST_P(EitherRole, AnIta2FarEndGetsCyrillicAsLatinLettersAndIsNeverReadInCyrillic) {
    Station station;
    TestPeer peer;
    // The name in the far end's version packet settles the code: this one is treated as ITA2,
    // while the ZELTAR name in the next test gets MTK-2.
    openCall(station, peer, GetParam(), "i-Telex 99");
    EXPECT_TRUE(station.edge.reported("ITA2: Cyrillic goes out in Latin letters"));
    // ПРИВЕТ 4: Cyrillic shift, the letters, a space, figures, code 10.
    station.type({0, 22, 10, 6, 19, 1, 16, 4, 27, 10});
    std::vector<uint8_t> wire;
    // Only the shift changes, 0 to 31, since these Cyrillic letters share their codes with the
    // Latin ones sent for them. The closing 27, 10 might still be a Ч, so the translator holds
    // both back until its patience runs out; the 4 has to come within the five seconds codesFrom
    // allows.
    EXPECT_EQ(codesFrom(peer, station, 10, &wire), (std::vector<uint8_t>{31, 22, 10, 6, 19, 1, 16, 4, 27, 10}));
    // The same ten codes with their bits turned: 22 is 10110 and travels as 01101, which is 0x0D.
    EXPECT_EQ(wire, (std::vector<uint8_t>{0x1F, 0x0D, 0x0A, 0x0C, 0x19, 0x10, 0x01, 0x04, 0x1B, 0x0A}));
    // The station's screen shows what the operator typed: its own codes come back unchanged.
    ASSERT_TRUE(station.received(10));
    EXPECT_EQ(station.edge.received, (std::vector<uint8_t>{0, 22, 10, 6, 19, 1, 16, 4, 27, 10}));

    // The far end's HELLO without a shift and with blanks: in the Latin register at the station.
    station.edge.received.clear();
    // Seven codes go in and six come out: both blanks are dropped, because code 0 would switch the
    // station to Cyrillic, and a letters shift is put in front, because the station's own typing
    // left it in figures.
    peer.sendCodes({0, 20, 1, 18, 18, 24, 0});
    ASSERT_TRUE(station.received(6));
    EXPECT_EQ(station.edge.received, (std::vector<uint8_t>{31, 20, 1, 18, 18, 24}));
}

TEST_P(EitherRole, AnItsOwnKindFarEndGetsTheCodesAsTheyAre) {
    Station station;
    TestPeer peer;
    openCall(station, peer, GetParam(), "ZELTAR 1.0");
    EXPECT_TRUE(station.edge.reported("the codes pass as they are (MTK-2)"));
    // With MTK-2 the figures 10 needs no waiting, since Ч and 4 are not told apart on the way.
    station.type({0, 22, 27, 10});
    EXPECT_EQ(codesFrom(peer, station, 4), (std::vector<uint8_t>{0, 22, 27, 10}));
    // Here code 0 is a real Cyrillic shift and must reach the station, where an ITA2 far end's 0
    // is dropped as a blank.
    peer.sendCodes({0, 3});
    // Four echoes of the station's own typing plus the two codes from the far end.
    ASSERT_TRUE(station.received(6));
    EXPECT_EQ(std::vector<uint8_t>(station.edge.received.end() - 2, station.edge.received.end()),
              (std::vector<uint8_t>{0, 3}));
}

TEST_P(EitherRole, AWhoAreYouIsAnsweredWithTheAnswerbackAtLinePace) {
    Station station;
    TestPeer peer;
    openCall(station, peer, GetParam(), "i-Telex 99");
    peer.sendCodes({27, 9});
    // CR LF, then ZELTAR TEST in the letters.
    const std::vector<uint8_t> answer = {8, 2, 31, 17, 1, 18, 16, 3, 10, 4, 16, 1, 5, 16};
    std::size_t packets = 0;
    EXPECT_EQ(codesFrom(peer, station, answer.size(), nullptr, &packets), answer);
    // One code a character time, as a drum sends it (a shift leaves with its letter): not in one burst.
    EXPECT_GE(packets, answer.size() - 1);
    ASSERT_TRUE(station.heard("asked who we are; the answerback went out: ZELTAR TEST"));
    ASSERT_TRUE(station.received(1 + answer.size()));
    EXPECT_EQ(station.edge.received.front(), 27);  // the far end's figures shift; its request is not printed
    EXPECT_EQ(std::vector<uint8_t>(station.edge.received.begin() + 1, station.edge.received.end()), answer);
    EXPECT_TRUE(station.line.callKey->askWhoAreYou());
    EXPECT_EQ(codesFrom(peer, station, 2), (std::vector<uint8_t>{27, 9}));
}

INSTANTIATE_TEST_SUITE_P(ItelexNetwork, EitherRole, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StationCalls" : "StationAnswers"; });

// A second call after the far end ended the first in figures: the first letter of the new
// call has its shift, whatever the station's transmitter thinks.
TEST(ItelexNetwork, TheFirstLetterOfTheNextCallHasItsShift) {
    for (const char* farName : {"i-Telex 99", "ZELTAR 1.0"}) {
        SCOPED_TRACE(farName);
        Station station;
        TestPeer peer;
        const uint16_t port = peer.listen();
        station.use(ItelexLine::call("127.0.0.1", port, "", station.options, station.error));
        ASSERT_TRUE(peer.accept());
        peer.sendVersion(farName);
        peer.sendAcknowledge(0);
        ASSERT_TRUE(station.heard("connected to"));
        station.type({31, 3});
        EXPECT_EQ(codesFrom(peer, station, 2), (std::vector<uint8_t>{31, 3}));
        peer.sendCodes({27, 23});
        peer.sendEnd();
        ASSERT_TRUE(station.heard("ended the call"));
        station.line.callKey->pressCallKey();  // call again
        ASSERT_TRUE(peer.accept());
        peer.sendVersion(farName);
        peer.sendAcknowledge(0);
        ASSERT_TRUE(station.edge.pumpUntil([&] { return station.line.callKey->callKeyAction() == "end the call"; }));
        station.type({9});  // D, its shift left out by a transmitter that missed the far end's figures
        EXPECT_EQ(codesFrom(peer, station, 2), (std::vector<uint8_t>{31, 9}));
    }
}

// Builds a directory entry: type 0x05, length 0x64 (100), then fixed fields, with numbers low byte
// first, so 4711 (0x1267) starts 0x67, 0x12. The body is zeroed beforehand, which ends the texts
// and leaves unused fields empty. The host has the 44 bytes from 47 up to the port at 91; a longer
// one would collide with it.
std::vector<uint8_t> peerReply(uint32_t number, uint8_t type, const char* host, uint16_t port, uint8_t extension) {
    std::vector<uint8_t> r{0x05, 0x64};
    r.resize(2 + 100, 0);
    uint8_t* d = r.data() + 2;
    for (int i = 0; i < 4; ++i) d[i] = uint8_t(number >> (8 * i));
    std::memcpy(d + 4, "TEST STATION", 12);
    d[46] = type;
    std::memcpy(d + 47, host, std::strlen(host));
    d[91] = uint8_t(port);
    d[92] = uint8_t(port >> 8);
    d[93] = extension;
    return r;
}

TEST(ItelexNetwork, ANumberIsLookedUpInTheDirectoryAndCalled) {
    TestPeer peer;
    const uint16_t port = peer.listen();
    test::TestServer directory([&](int fd) {
        auto q = test::readPacket(fd);
        if (!q || q->type != 0x03 || q->data.size() < 4) return;
        const uint32_t number = uint32_t(q->data[0] | q->data[1] << 8 | q->data[2] << 16 | q->data[3] << 24);
        if (number == 4711) test::sendAll(fd, peerReply(4711, 1, "127.0.0.1", port, 12));
        else test::sendAll(fd, {0x04, 0x00});
    });
    Station station;
    station.options.directory = {{"127.0.0.1", directory.port()}};
    station.use(ItelexLine::callNumber(4711, station.options, station.error));
    ASSERT_TRUE(peer.accept());
    EXPECT_TRUE(station.heard("the directory has 4711 as \"TEST STATION\" at 127.0.0.1:" + std::to_string(port) +
                              ", extension 12"));
    auto version = peer.read(5000);
    ASSERT_TRUE(version && version->type == VERSION);
    auto dial = peer.read(5000);
    ASSERT_TRUE(dial && dial->type == DIRECT_DIAL);
    EXPECT_EQ(dial->data, (std::vector<uint8_t>{12}));

    Station missing;
    missing.options.directory = station.options.directory;
    missing.use(ItelexLine::callNumber(999, missing.options, missing.error));
    EXPECT_TRUE(missing.heard("i-Telex: number 999 is not in the directory"));
    EXPECT_EQ(missing.line.callKey->callKeyAction(), "call again");
}

TEST(ItelexNetwork, AListeningStationRegistersItsPortAndNeverSaysItsPin) {
    std::mutex m;
    std::vector<uint8_t> update;
    test::TestServer directory([&](int fd) {
        auto p = test::readPacket(fd);
        if (!p) return;
        {
            std::lock_guard lock(m);
            update = p->data;
        }
        test::sendAll(fd, {0x02, 0x04, 127, 0, 0, 1});
    });
    Station station;
    station.options.directory = {{"127.0.0.1", directory.port()}};
    station.options.number = 4711;
    station.options.pin = 31337;
    station.tracePath = std::filesystem::temp_directory_path() / ("zeltar_register.trace." + std::to_string(::getpid()));
    station.use(ItelexLine::listen("127.0.0.1", 0, station.options, station.error));
    ASSERT_TRUE(station.heard("i-Telex: registered as number 4711 on port " + std::to_string(station.line.port)));
    std::lock_guard lock(m);
    ASSERT_EQ(update.size(), 8u);
    EXPECT_EQ(update[4] | update[5] << 8, 31337);
    EXPECT_EQ(update[6] | update[7] << 8, station.line.port);
    for (const auto& notice : station.edge.reports) EXPECT_EQ(notice.find("31337"), std::string::npos) << notice;
    // The trace has the exchange, and no PIN either.
    const std::string trace = station.finishedTrace();
    EXPECT_NE(trace.find("<- client update, number 4711, PIN ****, port " + std::to_string(update[6] | update[7] << 8)),
              std::string::npos) << trace;
    EXPECT_NE(trace.find("-> address confirm 127.0.0.1"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("31337"), std::string::npos) << trace;
}

TEST(ItelexNetwork, ACallArrivesThroughTheCentralexRelayAndTheStationConnectsAgainAfterIt) {
    std::mutex m;
    std::vector<uint8_t> connect, accepted, fromStation;
    std::atomic<int> links{0};
    test::TestServer relay([&](int fd) {
        auto c = test::readPacket(fd);
        if (!c) return;
        if (++links > 1) return;  // the station came back after its call: enough
        {
            std::lock_guard lock(m);
            connect = c->data;
        }
        test::sendAll(fd, {0x82, 0x00});
        test::sendAll(fd, {0x83, 0x00});
        auto a = test::readPacket(fd);
        {
            std::lock_guard lock(m);
            if (a) accepted = {a->type, uint8_t(a->data.size())};
        }
        // Now an ordinary call on the same connection: the caller's version and dial first.
        test::sendAll(fd, {0x07, 0x04, 0x01, 'P', 'E', 0x00, 0x01, 0x01, 0x00});
        auto version = test::readPacket(fd);
        if (!version || version->type != VERSION) return;
        test::sendAll(fd, {0x02, 0x02, test::MIRRORED[31], test::MIRRORED[3]});
        while (auto p = test::readPacket(fd, 3000)) {
            if (p->type != BAUDOT) continue;
            std::lock_guard lock(m);
            for (uint8_t b : p->data) fromStation.push_back(test::MIRRORED[b & 0x1F]);
            if (fromStation.size() >= 1) break;
        }
        test::sendAll(fd, {0x03, 0x00});
        test::readPacket(fd, 1000);
    });
    Station station;
    station.options.number = 4711;
    station.options.pin = 4242;
    station.tracePath = std::filesystem::temp_directory_path() / ("zeltar_relay.trace." + std::to_string(::getpid()));
    station.use(ItelexLine::relay("127.0.0.1", relay.port(), station.options, station.error));
    ASSERT_TRUE(station.heard("i-Telex: the centralex relay 127.0.0.1:" + std::to_string(relay.port()) +
                              " has number 4711; waiting for calls through it"));
    ASSERT_TRUE(station.heard("call from a caller through the centralex relay"));
    ASSERT_TRUE(station.received(2));
    EXPECT_EQ(station.edge.received, (std::vector<uint8_t>{31, 3}));
    station.type({31, 25});
    ASSERT_TRUE(station.heard("ended the call; waiting for the next call through the relay")) << [&] {
        std::string all;
        for (const auto& r : station.edge.reports) all += r + "\n";
        return all;
    }();
    EXPECT_TRUE(station.edge.pumpUntil([&] { return links >= 2; }, 10)) << "connected to the relay again";
    std::lock_guard lock(m);
    EXPECT_EQ(connect, (std::vector<uint8_t>{0x67, 0x12, 0x00, 0x00, 0x92, 0x10}));
    EXPECT_EQ(accepted, (std::vector<uint8_t>{0x84, 0x00}));
    EXPECT_EQ(fromStation, (std::vector<uint8_t>{25}));  // the far end is in the letters already
    for (const auto& notice : station.edge.reports) EXPECT_EQ(notice.find("4242"), std::string::npos) << notice;
    const std::string trace = station.finishedTrace();
    for (const char* part : {": relay connect remote, number 4711, PIN ****\n", ": relay remote confirm\n",
                             ": relay remote call\n", ": relay accept call remote\n", " is up, in packets\n"})
        EXPECT_NE(trace.find(part), std::string::npos) << part << "\n" << trace;
    EXPECT_EQ(trace.find("4242"), std::string::npos) << trace;
}

// The relay's refusal is about the station's number and PIN: an error packet (FF, a length, a
// text), or a reject, said as such, and the station waits before it tries again.
TEST(ItelexNetwork, ARelayThatRefusesIsSaidInWordsAndWaitedOn) {
    const struct {
        std::vector<uint8_t> refusal;
        const char* said;
    } cases[] = {
        {{0xFF, 0x02, 'n', 'a'}, "refused number 4711: wrong PIN or number not registered (na); trying again in 15 seconds"},
        {{0x04, 0x03, 'n', 'a', 0}, "refused number 4711: wrong PIN or number not registered (na); trying again in 15 seconds"},
        {{0xFF, 0x00}, "refused number 4711: no reason given; trying again in 15 seconds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said);
        test::TestServer relay([&](int fd) {
            test::readPacket(fd);
            test::sendAll(fd, c.refusal);
        });
        Station station;
        station.options.number = 4711;
        station.options.pin = 4242;
        station.use(ItelexLine::relay("127.0.0.1", relay.port(), station.options, station.error));
        EXPECT_TRUE(station.heard(std::string("the centralex relay 127.0.0.1:") + std::to_string(relay.port()) + " " + c.said));
        // No storm: within the next two seconds the station does not come back.
        station.edge.pumpUntil([] { return false; }, 2);
        EXPECT_EQ(relay.connections(), 1);
    }
}

}  // namespace
}  // namespace host::itelex

namespace host::itelex {
namespace {

// The limits are the operator's in seconds; here they are short.
TEST(ItelexNetwork, ASilentTextCallerAndAHeartbeatOnlyCallerAreGivenUp) {
    Station station;
    station.options.call.limits.textSilence = 1;
    station.options.call.limits.opening = 1;
    station.use(ItelexLine::listen("127.0.0.1", 0, station.options, station.error));
    TestPeer person;
    ASSERT_TRUE(person.connect(station.line.port));
    person.sendText("x");
    EXPECT_TRUE(station.heard("nothing heard from 127.0.0.1:", 10));
    EXPECT_TRUE(station.edge.reported("for 1 second; call ended; waiting for the next call on port"));
    EXPECT_TRUE(person.ended(5000));

    TestPeer beats;
    ASSERT_TRUE(beats.connect(station.line.port));
    for (int i = 0; i < 30 && !station.edge.reported("sent nothing but heartbeats"); ++i) {
        beats.sendPacket(0x00, {});
        station.heard("sent nothing but heartbeats", 0.2);
    }
    EXPECT_TRUE(station.edge.reported("sent nothing but heartbeats for 1 second; call ended"));
}

}  // namespace
}  // namespace host::itelex
