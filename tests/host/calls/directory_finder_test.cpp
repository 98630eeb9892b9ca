// The search by name against directory servers of the tests' own on loopback.
#include "host/calls/directory_finder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "tests/host/lines/itelex/itelex_test_server.h"

namespace host::calls {
namespace {

// Builds a whole reply: two bytes of head, then 100 of data. The data starts as zeros, so a
// shorter name or host is padded by itself. Both are copied at full length, so keep them short
// enough for their places.
std::vector<uint8_t> replyPacket(uint32_t number, const char* name, const char* host, uint16_t port) {
    std::vector<uint8_t> p = {0x05, 100};
    std::vector<uint8_t> d(100, 0);
    // Lowest byte first: 12345 is 0x3039 and goes out as 39 30 00 00. The port below has the same
    // order, so 4711 becomes 67 12.
    for (int i = 0; i < 4; ++i) d[std::size_t(i)] = uint8_t(number >> (8 * i));
    std::memcpy(d.data() + 4, name, std::strlen(name));
    d[46] = 1;  // i-Telex, reached by host name
    std::memcpy(d.data() + 47, host, std::strlen(host));
    d[91] = uint8_t(port);
    d[92] = uint8_t(port >> 8);
    d[93] = 0;
    p.insert(p.end(), d.begin(), d.end());
    return p;
}

// A directory that answers with `stations`, one after each acknowledge, then End_of_list;
// what it was asked is kept.
struct ListingDirectory {
    // The handler runs on another thread while the test waits in findStations(), so fill this
    // before the search. The server is declared last because its handler uses the members above
    // it: it is built after them and destroyed before them.
    std::vector<std::vector<uint8_t>> stations;
    std::atomic<int> acknowledges{0};
    std::string pattern;
    test::TestServer server{[this](int fd) {
        const auto search = test::readPacket(fd);
        if (!search || search->type != 0x0A || search->data.size() != 41) return;
        // The first byte is skipped; the other 40 are the pattern with whatever fills it up, which
        // is why the test compares only its beginning.
        pattern.assign(search->data.begin() + 1, search->data.end());
        for (const auto& station : stations) {
            test::sendAll(fd, station);
            // The next station goes out only after an acknowledge. A search that sent none would
            // never see the end of the list.
            const auto ack = test::readPacket(fd);
            if (!ack || ack->type != 0x08) return;
            ++acknowledges;
        }
        test::sendAll(fd, {0x09, 0x00});
    }};
    itelex::DirectoryServer where() { return {"127.0.0.1", server.port()}; }
};

// A directory that sends one byte of a reply now and then, for ever.
struct DrippingDirectory {
    std::atomic<int> bytesSent{0};
    test::TestServer server{[this](int fd) {
        if (!test::readPacket(fd)) return;
        const auto reply = replyPacket(1, "SLOW", "127.0.0.1", 134);
        // Starts over at the end of the reply, so it stops only when sending fails. At 20 ms a
        // byte, the 102 bytes of one reply take about 2 s.
        for (std::size_t i = 0;; i = (i + 1) % reply.size()) {
            // Without MSG_NOSIGNAL, writing to a connection the search has closed would raise
            // SIGPIPE and end the whole test program.
            if (::send(fd, &reply[i], 1, MSG_NOSIGNAL) != 1) return;
            ++bytesSent;
            ::usleep(20'000);
        }
    }};
    itelex::DirectoryServer where() { return {"127.0.0.1", server.port()}; }
};

// A port where nothing listens: a server that was there and is gone.
uint16_t closedPort() {
    test::TestServer gone([](int) {});
    return gone.port();
}

TEST(DirectoryFinder, TakesEveryStationAcknowledgingEachUntilTheEndOfTheList) {
    ListingDirectory directory;
    directory.stations = {replyPacket(12345, "MUELLER CLUB", "club.example", 134),
                          replyPacket(777, "MUELLER HOME", "127.0.0.1", 4711)};
    const FindResult result = findStations({directory.where()}, "Müller");
    ASSERT_EQ(result.status, FindResult::Status::Found) << result.why;
    ASSERT_EQ(result.stations.size(), 2u);
    EXPECT_EQ(result.stations[0].number, 12345u);
    EXPECT_EQ(result.stations[1].name, "MUELLER HOME");
    EXPECT_EQ(directory.acknowledges, 2);
    // The search text is UTF-8 here but goes out with one byte for the ü, 0xFC as in Latin-1.
    EXPECT_EQ(directory.pattern.substr(0, 6), "M\xFCller");
    const auto lines = findResultLines(result, "Müller");
    // A heading and one line for each of the two stations.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("number"), std::string::npos);
    EXPECT_NE(lines[2].find("4711"), std::string::npos);
}

TEST(DirectoryFinder, SaysNoneWhenTheListIsEmpty) {
    ListingDirectory directory;
    const FindResult result = findStations({directory.where()}, "nobody");
    EXPECT_EQ(result.status, FindResult::Status::NoneFound);
    EXPECT_EQ(findResultLines(result, "nobody").front(), "no station in the directory matches \"nobody\"");
}

TEST(DirectoryFinder, AsksTheNextServerWhenOneIsAbsentOrRefuses) {
    // Answers the search with a refusal: type 0xFF, two bytes long, with the reason "na".
    test::TestServer refusing([](int fd) {
        if (test::readPacket(fd)) test::sendAll(fd, {0xFF, 0x02, 'n', 'a'});
    });
    ListingDirectory directory;
    directory.stations = {replyPacket(42, "ANSWERED", "127.0.0.1", 134)};
    const FindResult result = findStations(
        {{"127.0.0.1", closedPort()}, {"127.0.0.1", refusing.port()}, directory.where()}, "answered");
    ASSERT_EQ(result.status, FindResult::Status::Found) << result.why;
    EXPECT_EQ(result.stations.at(0).number, 42u);
}

TEST(DirectoryFinder, SaysEachServersTroubleWhenNoneAnswers) {
    test::TestServer refusing([](int fd) {
        if (test::readPacket(fd)) test::sendAll(fd, {0xFF, 0x02, 'n', 'a'});
    });
    const FindResult result = findStations({{"127.0.0.1", closedPort()}, {"127.0.0.1", refusing.port()}}, "x");
    EXPECT_EQ(result.status, FindResult::Status::NoServer);
    EXPECT_NE(result.why.find("refused the search (na)"), std::string::npos) << result.why;
    // The troubles of the servers are joined by "; ", so this shows that the first one was not
    // dropped.
    EXPECT_NE(result.why.find("; "), std::string::npos) << "both servers named: " << result.why;
}

TEST(DirectoryFinder, RefusesATextItCannotSend) {
    // BadText even with no server to ask, so the text is judged before the list of servers.
    EXPECT_EQ(findStations({}, "   ").status, FindResult::Status::BadText);
}

// A server that drips its answer cannot hold the search beyond its one deadline, and the next
// server is then not waited for either.
TEST(DirectoryFinder, EndsADrippingExchangeAtItsDeadline) {
    DrippingDirectory dripping;
    ListingDirectory after;
    // 300 ms for the whole search leaves time for some 15 of the reply's 102 bytes. The second
    // server would have answered with an empty list, so NoServer and not NoneFound shows that it
    // was not used.
    const FindResult result = findStations({dripping.where(), after.where()}, "slow", -1, 300);
    EXPECT_EQ(result.status, FindResult::Status::NoServer);
    EXPECT_NE(result.why.find("in time"), std::string::npos) << result.why;
    EXPECT_GT(dripping.bytesSent, 0);
}

TEST(DirectoryFinder, StopsADrippingExchangeWhenWoken) {
    DrippingDirectory dripping;
    int wake[2];
    ASSERT_EQ(::pipe(wake), 0);
    // Waits for three bytes so that the wake-up comes in the middle of a reply, then makes the
    // pipe readable, which is what the search watches for.
    std::thread stopper([&] {
        while (dripping.bytesSent < 3) ::usleep(1000);
        (void)!::write(wake[1], "x", 1);
    });
    // A deadline far beyond the test's time: only the wake-up ends it.
    const FindResult result = findStations({dripping.where()}, "slow", wake[0], 3'600'000);
    // Joined before the pipe is closed, so the thread cannot write to a closed descriptor;
    // destroying it unjoined would end the program.
    stopper.join();
    EXPECT_EQ(result.status, FindResult::Status::Stopped);
    ::close(wake[0]);
    ::close(wake[1]);
}

}  // namespace
}  // namespace host::calls
