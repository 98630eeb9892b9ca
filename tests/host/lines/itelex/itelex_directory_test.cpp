/*
 * Checks the directory's packets byte by byte, then the look-ups and registrations that carry
 * them, against small servers on the loopback address. One builder lays out the directory's reply,
 * both for the decoder to read directly and for the servers to send. Each server is a handler that
 * reads a request and then answers, refuses, stays silent or drips its answer. The tests of
 * stopping wait until a few bytes have dripped, so that the exchange is known to be in the middle
 * of an answer, and only then stop it.
 */
#include "host/lines/itelex/itelex_directory.h"
#include "host/lines/itelex/itelex_registration.h"

#include <gtest/gtest.h>

#include <variant>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <memory>
#include <cstring>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "tests/host/lines/itelex/itelex_test_server.h"

namespace host::itelex {
namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A Peer_reply_v1 laid out byte by byte, as the directory sends it.
std::vector<uint8_t> peerReply(uint32_t number, const char* name, uint8_t type, const char* host,
                               std::array<uint8_t, 4> address, uint16_t port, uint8_t extension) {
    // Type 5 and a length of 0x64, the 100 bytes of body that the next line adds as zeros. Offsets
    // below count from the body, not from this header.
    std::vector<uint8_t> r{0x05, 0x64};
    r.resize(2 + 100, 0);
    uint8_t* d = r.data() + 2;
    for (int i = 0; i < 4; ++i) d[i] = uint8_t(number >> (8 * i));
    // Copied without its end mark: the zeros already there end it. A name must fit the 40 bytes
    // before the flags at 44, and a host the 40 bytes from 47 to 86, as nothing here checks their
    // length.
    std::memcpy(d + 4, name, std::strlen(name));
    d[44] = 0x02;  // flags
    d[46] = type;
    std::memcpy(d + 47, host, std::strlen(host));
    std::memcpy(d + 87, address.data(), 4);
    // Low byte first, like the number: port 2342 is 0x0926 and goes as 26 09.
    d[91] = uint8_t(port);
    d[92] = uint8_t(port >> 8);
    d[93] = extension;
    d[94] = 0x34;  // a PIN: ignored
    d[95] = 0x12;
    return r;
}

TEST(ItelexDirectory, PacketsAreLaidOutLittleEndian) {
    std::string query, update;
    encode(PeerQuery{0x01020304}, query);
    encode(ClientUpdate{123456, 0xBEEF, 134}, update);
    EXPECT_EQ(bytesOf(query), (std::vector<uint8_t>{0x03, 0x05, 0x04, 0x03, 0x02, 0x01, 0x01}));
    // 123456 is 0x0001E240, so it goes as 40 E2 01 00; the PIN and the port follow in two bytes
    // each, the small port 134 filled up with a zero.
    EXPECT_EQ(bytesOf(update),
              (std::vector<uint8_t>{0x01, 0x08, 0x40, 0xE2, 0x01, 0x00, 0xEF, 0xBE, 134, 0x00}));
}

TEST(ItelexDirectory, AReplyNamesTheHostByItsType) {
    const struct {
        uint8_t type;
        const char* host;  // what is called, "" for no station to call
        bool plainText;
    } cases[] = {{1, "telex.example.org", false}, {2, "192.0.2.7", false}, {3, "telex.example.org", true},
                 {4, "192.0.2.7", true},          {5, "192.0.2.7", false}, {0, "", false},
                 {6, "", false}};
    // The same host name and address stand in each reply, so only the type decides between them: 1
    // and 3 take the name, 2, 4 and 5 the address, and 3 and 4 mean plain text. Types 0 and 6 give
    // no entry but must give a reason.
    for (const auto& c : cases) {
        // The ü travels as the single byte FC and is expected back as the ü of this source text,
        // so the decoder has to convert the name and not just copy it.
        const auto reply = peerReply(4711, "M\xFC" "ller, Wien", c.type, "telex.example.org", {192, 0, 2, 7}, 2342, 101);
        const auto answer = decodeDirectory(reply[0], std::vector<uint8_t>(reply.begin() + 2, reply.end()));
        const auto* decoded = std::get_if<PeerReply>(&answer);
        ASSERT_TRUE(decoded) << int(c.type);
        const auto& entry = decoded->entry;
        if (!*c.host) {
            EXPECT_FALSE(entry) << int(c.type);
            EXPECT_FALSE(decoded->why.empty());
            continue;
        }
        ASSERT_TRUE(entry) << decoded->why;
        EXPECT_EQ(entry->number, 4711u);
        EXPECT_EQ(entry->name, "Müller, Wien");
        EXPECT_EQ(entry->host, c.host);
        EXPECT_EQ(entry->port, 2342);
        EXPECT_EQ(entry->extension, 101);
        EXPECT_EQ(entry->plainText(), c.plainText);
    }
    // Ten bytes where 100 belong: still decoded as a peer reply, but one without an entry, so that
    // a caller has one place to look for failure.
    const auto shortReply = decodeDirectory(0x05, std::vector<uint8_t>(10));
    ASSERT_TRUE(std::holds_alternative<PeerReply>(shortReply));
    EXPECT_FALSE(std::get<PeerReply>(shortReply).entry);
    // The server's error packet with its words; a PIN never shows in what is written of a packet.
    const auto refused = decodeDirectory(0xFF, {'b', 'a', 'd', ' ', 'p', 'i', 'n'});
    EXPECT_EQ(describe(refused), "error \"bad pin\"");
    EXPECT_EQ(describe(DirectoryRequest(ClientUpdate{123456, 0xBEEF, 134})), "client update, number 123456, PIN ****, port 134");
}

TEST(ItelexDirectory, ServersAreTriedInTurnAndNotFoundIsSaid) {
    std::mutex m;
    std::vector<uint32_t> asked;
    test::TestServer silent([](int fd) { test::readPacket(fd); /* and never answers */ });
    test::TestServer knowing([&](int fd) {
        auto q = test::readPacket(fd);
        // A query of any other shape gets no answer, so a wrongly encoded one fails the look-up
        // below.
        if (!q || q->type != 0x03 || q->data.size() != 5 || q->data[4] != 1) return;
        const uint32_t number = uint32_t(q->data[0] | q->data[1] << 8 | q->data[2] << 16 | q->data[3] << 24);
        {
            std::lock_guard lock(m);
            asked.push_back(number);
        }
        if (number == 12345) test::sendAll(fd, peerReply(12345, "TEST", 1, "127.0.0.1", {0, 0, 0, 0}, 4000, 12));
        else test::sendAll(fd, {0x04, 0x00});
    });
    // The silent server comes first, so each look-up has to give it up before it reaches the one
    // that knows.
    const std::vector<DirectoryServer> servers = {{"127.0.0.1", silent.port()}, {"127.0.0.1", knowing.port()}};
    const auto found = lookUp(servers, 12345, 500);
    ASSERT_TRUE(found.entry) << found.error;
    EXPECT_EQ(found.entry->host, "127.0.0.1");
    EXPECT_EQ(found.entry->port, 4000);
    EXPECT_EQ(found.entry->extension, 12);
    const auto missing = lookUp(servers, 999, 500);
    EXPECT_FALSE(missing.entry);
    EXPECT_EQ(missing.error, "number 999 is not in the directory");
    // Each number reached the second server once: neither an entry nor a not-found answer makes
    // the look-up ask it again.
    EXPECT_EQ(asked, (std::vector<uint32_t>{12345, 999}));

    // Nobody answering must read differently from a number that is not listed.
    const auto none = lookUp({{"127.0.0.1", silent.port()}}, 1, 300);
    EXPECT_FALSE(none.entry);
    EXPECT_NE(none.error.find("no directory server answered"), std::string::npos) << none.error;
}

TEST(ItelexDirectory, RegistrationSendsNumberPinAndPortAndIsConfirmed) {
    std::vector<uint8_t> update;
    test::TestServer server([&](int fd) {
        auto p = test::readPacket(fd);
        if (!p) return;
        update = p->data;
        // Type and length are put back in front of the body, so that the whole packet can be
        // compared below.
        update.insert(update.begin(), {p->type, uint8_t(p->data.size())});
        // Bytes 4 and 5 are the PIN, low byte first: 12345 is 0x3039. The confirmation carries the
        // four bytes of the address that ok.address shows as text.
        if (p->data.size() == 8 && p->data[4] == 0x39 && p->data[5] == 0x30) test::sendAll(fd, {0x02, 0x04, 127, 0, 0, 1});
        else test::sendAll(fd, {0x04, 0x00});  // a wrong PIN
    });
    const auto ok = registerPort({{"127.0.0.1", server.port()}}, 4711, 12345, 2342, 1000);
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.address, "127.0.0.1");
    // Compared before the second registration, whose request overwrites update.
    EXPECT_EQ(update, (std::vector<uint8_t>{0x01, 0x08, 0x67, 0x12, 0x00, 0x00, 0x39, 0x30, 0x26, 0x09}));
    const auto refused = registerPort({{"127.0.0.1", server.port()}}, 4711, 54321, 2342, 1000);
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.error.find("refused"), std::string::npos);
    EXPECT_EQ(refused.error.find("54321"), std::string::npos) << "the PIN is never said";

    // A server that refuses with an error packet is said as the relay's refusal is.
    test::TestServer erring([](int fd) {
        if (test::readPacket(fd)) test::sendAll(fd, {0xFF, 0x02, 'n', 'a'});
    });
    const auto wrong = registerPort({{"127.0.0.1", erring.port()}}, 4711, 54321, 2342, 1000);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "127.0.0.1:" + std::to_string(erring.port()) +
                               " refused number 4711: wrong PIN or number not registered (na)");
}

TEST(ItelexDirectory, ARegistrationIsRepeatedAndSaidInWords) {
    test::TestServer server([](int fd) {
        if (test::readPacket(fd)) test::sendAll(fd, {0x02, 0x04, 127, 0, 0, 1});
    });
    std::mutex m;
    std::vector<std::string> said;
    {
        // The scope ends the registration before its messages are checked; the mutex and the list
        // stand outside it because the callback uses them for as long as it lives.
        Registration registration({{"127.0.0.1", server.port()}}, 4711, 999, 2342,
                                  [&](std::string text) {
                                      std::lock_guard lock(m);
                                      said.push_back(std::move(text));
                                  },
                                  std::chrono::seconds(1));
        // Up to five seconds for a second connection, with a repeat due after one: a registration
        // made only once fails the check below.
        for (int i = 0; i < 100 && server.connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GE(server.connections(), 2);
    std::lock_guard lock(m);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said[0].find("i-Telex: registered as number 4711 on port 2342 with 127.0.0.1:"), 0u) << said[0];
    for (const auto& text : said) EXPECT_EQ(text.find("999"), std::string::npos) << text;
}

// A directory server that takes the request and then answers a byte at a time, never a whole
// packet, until the far end goes: it holds an exchange as long as the exchange lets it.
class DrippingDirectory {
public:
    // The whole reply is 102 bytes, so at 100 ms a byte it would be complete after some ten
    // seconds, and at 50 ms after five. A test has to stop the exchange or reach its deadline well
    // before that.
    explicit DrippingDirectory(std::chrono::milliseconds every)
        : server_([this, every](int fd) {
              if (!test::readPacket(fd)) return;
              const auto reply = peerReply(12345, "TEST", 1, "127.0.0.1", {0, 0, 0, 0}, 4000, 12);
              for (uint8_t byte : reply) {
                  pollfd p{fd, POLLIN, 0};
                  char ignored;
                  // The poll is also the pause between bytes: with nothing to read it runs out and
                  // the next byte goes. Readable with nothing received means the far end has gone,
                  // which ends the handler.
                  if (::poll(&p, 1, int(every.count())) > 0 && ::recv(fd, &ignored, 1, 0) <= 0) return;
                  test::sendAll(fd, {byte});
                  ++dripped_;
              }
          }) {}
    uint16_t port() const { return server_.port(); }
    int connections() const { return server_.connections(); }
    int dripped() const { return dripped_; }

private:
    // Declared before the server, so that it exists before the handler can count in it and is
    // destroyed after the server.
    std::atomic<int> dripped_{0};
    test::TestServer server_;
};

// A stop as the line gives one: a flag, and a byte on a pipe that the exchange watches.
struct Stop {
    Stop() { EXPECT_EQ(::pipe2(pipe, O_CLOEXEC | O_NONBLOCK), 0); }
    ~Stop() {
        ::close(pipe[0]);
        ::close(pipe[1]);
    }
    // Refers to this object's flag and pipe, so the Stop must outlive the exchange it is given to.
    Interrupt interrupt() { return {pipe[0], [this] { return wanted.load(); }, nullptr}; }
    void now() {
        // The flag goes up before the byte is written, so an exchange woken by the pipe finds it
        // already set.
        wanted = true;
        (void)!::write(pipe[1], "x", 1);
    }
    int pipe[2] = {-1, -1};
    std::atomic<bool> wanted{false};
};

// Waits at most ten seconds, 400 times 25 ms, and asks once more at the end, so a condition met
// during the last sleep still counts.
template <class Condition> bool waitFor(Condition condition) {
    for (int i = 0; i < 400 && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return condition();
}

// A server that never finishes its answer holds neither a look-up nor a registration past a
// stop: the exchange gives up at once, whatever its time-outs, and says so.
TEST(ItelexDirectory, AStopCutsAnExchangeWithADrippingServerShort) {
    constexpr int LONG_MS = 120000;  // far beyond the test's own wait
    for (const bool lookingUp : {true, false}) {
        SCOPED_TRACE(lookingUp ? "look-up" : "registration");
        DrippingDirectory dripping(std::chrono::milliseconds(100));
        Stop stop;
        // Declared after the server and the stop it refers to: the future's destructor waits for
        // the exchange to finish, and it runs before theirs.
        auto exchange = std::async(std::launch::async, [&] {
            const std::vector<DirectoryServer> servers{{"127.0.0.1", dripping.port()}};
            // Both time-outs are the long one, so within the five seconds allowed below only the
            // stop can end the exchange.
            return lookingUp ? lookUp(servers, 12345, LONG_MS, stop.interrupt(), LONG_MS).error
                             : registerPort(servers, 4711, 999, 2342, LONG_MS, stop.interrupt(), LONG_MS).error;
        });
        ASSERT_TRUE(waitFor([&] { return dripping.dripped() >= 3; }));
        stop.now();
        ASSERT_EQ(exchange.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_NE(exchange.get().find("given up"), std::string::npos);
    }
}

// A registration under way when the line stops: its thread is let go at once.
TEST(ItelexDirectory, ARegistrationWithADrippingServerEndsWhenItIsStopped) {
    DrippingDirectory dripping(std::chrono::milliseconds(100));
    std::vector<std::string> said;
    auto registration = std::make_unique<Registration>(
        std::vector<DirectoryServer>{{"127.0.0.1", dripping.port()}}, 4711, 999, 2342,
        [&](std::string text) { said.push_back(std::move(text)); });
    ASSERT_TRUE(waitFor([&] { return dripping.dripped() >= 3; }));
    // Destroyed on another thread, so that the time its destructor takes can be held against a
    // limit.
    auto stopped = std::async(std::launch::async, [&] { registration.reset(); });
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(said.empty());  // a registration given up is not said to have failed
}

// One deadline for the whole exchange, however many servers there are and however each drips:
// the first dripping server uses it all up, and the others are not even asked.
TEST(ItelexDirectory, AnExchangeEndsAtItsDeadlineAcrossAllServers) {
    std::vector<std::unique_ptr<DrippingDirectory>> dripping;
    std::vector<DirectoryServer> servers;
    for (int i = 0; i < 3; ++i) {
        dripping.push_back(std::make_unique<DrippingDirectory>(std::chrono::milliseconds(50)));
        servers.push_back({"127.0.0.1", dripping.back()->port()});
    }
    // A minute for a single wait but 600 ms for the whole exchange: about 12 of the 102 bytes
    // arrive before the deadline.
    const auto found = lookUp(servers, 12345, 60000, {}, 600);
    EXPECT_FALSE(found.entry);
    EXPECT_NE(found.error.find("no answer in time"), std::string::npos) << found.error;
    const auto registered = registerPort(servers, 4711, 999, 2342, 60000, {}, 600);
    EXPECT_FALSE(registered.ok);
    // One connection from the look-up and one from the registration, each having begun with the
    // first server.
    EXPECT_EQ(dripping[0]->connections(), 2);
    EXPECT_EQ(dripping[1]->connections(), 0);
    EXPECT_EQ(dripping[2]->connections(), 0);
}

TEST(ItelexDirectory, OptionsTextsAreChecked) {
    std::string error;
    const auto servers = parseDirectoryServers("a.example:1,b.example", error);
    ASSERT_TRUE(servers);
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ((*servers)[0].port, 1);
    EXPECT_EQ((*servers)[1].port, DIRECTORY_PORT);
    // An empty list, an empty host, and ports that are zero, not a number or above 65535 are each
    // refused.
    for (const char* bad : {"", "a:0", "a:x", ",b", "a:70000"}) EXPECT_FALSE(parseDirectoryServers(bad, error)) << bad;
    EXPECT_EQ(parseNumber("4711"), 4711u);
    for (const char* bad : {"", "12a", "99999999999", "-1"}) EXPECT_FALSE(parseNumber(bad)) << bad;
    // Only the first line counts, and blanks around the PIN are dropped; a blank inside it is
    // refused, as are 0 and 65536, which lie just outside the range of a PIN.
    EXPECT_EQ(parsePin(" 1234 \nrest"), 1234);
    for (const char* bad : {"", "0", "65536", "12 34"}) EXPECT_FALSE(parsePin(bad)) << bad;
}

}  // namespace
}  // namespace host::itelex
