/*
 * Checks the path from the text that chooses a line to the opened line: parseLineSpec turns the
 * text into a LineSpec, and openLine turns that into an OpenedLine. One table holds texts with the
 * fields they must yield, another holds texts that must be refused with a given message. Both
 * functions signal failure by a result that tests false and put the reason in the caller's error
 * string, which the tests print or search.
 */
#include "host/lines/line_factory.h"

#include <gtest/gtest.h>

namespace host::lines {
namespace {

using Kind = LineSpec::Kind;

TEST(LineFactory, ChoicesAreRead) {
    // Path, address and port are checked in every row, so a field the kind does not use must stay
    // empty or 0. Brackets around an IPv6 address are dropped: tcp:[::1]:65535 gives ::1 and
    // 65535. Without a port, itelex takes 134 and itelex-centralex 49491. Digits alone after
    // itelex: make a number, not a host, so itelex:4711 sets neither address nor port.
    const struct {
        const char* text;
        Kind kind;
        const char* path;
        const char* address;
        uint16_t port;
    } cases[] = {
        {"sim", Kind::Simulated, "", "", 0},
        {"none", Kind::None, "", "", 0},
        {"/dev/ttyUSB0", Kind::Device, "/dev/ttyUSB0", "", 0},
        {"./ttyS1", Kind::Device, "./ttyS1", "", 0},
        {"tcp:station2.example:4050", Kind::Connect, "", "station2.example", 4050},
        {"tcp:127.0.0.1:1", Kind::Connect, "", "127.0.0.1", 1},
        {"tcp:[::1]:65535", Kind::Connect, "", "::1", 65535},
        {"listen:4050", Kind::Listen, "", "", 4050},
        {"listen:0.0.0.0:4050", Kind::Listen, "", "0.0.0.0", 4050},
        {"listen:[::]:4050", Kind::Listen, "", "::", 4050},
        {"itelex:telex.example", Kind::ItelexCall, "", "telex.example", 134},
        {"itelex:telex.example:4711/12", Kind::ItelexCall, "", "telex.example", 4711},
        {"itelex:[::1]", Kind::ItelexCall, "", "::1", 134},
        {"itelex:[::1]:135/0", Kind::ItelexCall, "", "::1", 135},
        {"itelex-listen:134", Kind::ItelexListen, "", "", 134},
        {"itelex-listen:0.0.0.0:134", Kind::ItelexListen, "", "0.0.0.0", 134},
        {"itelex:4711", Kind::ItelexNumber, "", "", 0},
        {"itelex-centralex:relay.example", Kind::ItelexCentralex, "", "relay.example", 49491},
        {"itelex-centralex:relay.example:4000", Kind::ItelexCentralex, "", "relay.example", 4000},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto spec = parseLineSpec(c.text, error);
        // Ends the test on a failed parse, since the checks below dereference spec.
        ASSERT_TRUE(spec) << c.text << ": " << error;
        EXPECT_EQ(spec->kind, c.kind) << c.text;
        EXPECT_EQ(spec->path, c.path) << c.text;
        EXPECT_EQ(spec->address, c.address) << c.text;
        EXPECT_EQ(spec->port, c.port) << c.text;
    }
}

TEST(LineFactory, BadChoicesSayWhatIsWrong) {
    // Each message is a fragment searched for within the error. Ports run from 1 to 65535, so 0
    // and 65536 are refused. An IPv6 address needs its brackets, and an extension is one or two
    // digits, so /123, / and /1a fail.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"loopback", "unknown line 'loopback': use sim, none"},
        {"", "unknown line ''"},
        {"tcp:host", "write tcp:HOST:PORT"},
        {"tcp::4050", "write tcp:HOST:PORT"},
        {"tcp:host:0", "write tcp:HOST:PORT"},
        {"tcp:host:65536", "write tcp:HOST:PORT"},
        {"tcp:host:12a", "write tcp:HOST:PORT"},
        {"tcp:::1:4050", "write tcp:HOST:PORT"},
        {"listen:", "write listen:PORT"},
        {"listen:99999", "write listen:PORT"},
        {"listen:[::1:4050", "write listen:PORT"},
        {"itelex:", "write itelex:HOST"},
        {"itelex:host/123", "write itelex:HOST"},
        {"itelex:host/", "write itelex:HOST"},
        {"itelex:host/1a", "write itelex:HOST"},
        {"itelex:host:0", "write itelex:HOST"},
        {"itelex:::1", "write itelex:HOST"},
        {"itelex:[::1", "write itelex:HOST"},
        {"itelex-listen:", "write itelex-listen:PORT"},
        {"itelex-listen:host", "write itelex-listen:PORT"},
        {"itelex-centralex:", "write itelex-centralex:HOST"},
        {"itelex-centralex:host:0", "write itelex-centralex:HOST"},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a message left by an earlier row cannot satisfy the search.
        std::string error;
        EXPECT_FALSE(parseLineSpec(c.text, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
    }
}

TEST(LineFactory, AnItelexCallNamesItsExtension) {
    // The extension stays text, so 00 keeps both digits, and a call without one yields an empty
    // string.
    for (const auto& [text, extension] : {std::pair{"itelex:h", ""}, std::pair{"itelex:h/7", "7"},
                                          std::pair{"itelex:h:99/00", "00"}, std::pair{"itelex:[::1]/42", "42"}}) {
        std::string error;
        const auto spec = parseLineSpec(text, error);
        ASSERT_TRUE(spec) << text << ": " << error;
        EXPECT_EQ(spec->extension, extension) << text;
    }
}

TEST(LineFactory, OpensEveryLineWithWhatTheRunUsesOfIt) {
    std::string error;
    // The simulated line comes with its far end, a line that makes calls with its call key.
    const OpenedLine sim = openLine(*parseLineSpec("sim", error), error);
    ASSERT_TRUE(sim);
    EXPECT_NE(sim.farEnd, nullptr);
    EXPECT_FALSE(sim->leadsOutside());
    const OpenedLine none = openLine(*parseLineSpec("none", error), error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none.farEnd, nullptr);
    EXPECT_FALSE(none->leadsOutside());
    EXPECT_FALSE(openLine(*parseLineSpec("/nonexistent/tty", error), error));
    EXPECT_NE(error.find("cannot open the line device /nonexistent/tty"), std::string::npos) << error;
    const OpenedLine tcp = openLine(*parseLineSpec("tcp:127.0.0.1:9", error), error);  // connects later
    ASSERT_TRUE(tcp);
    EXPECT_FALSE(tcp.callKey);
    const OpenedLine call = openLine(*parseLineSpec("itelex:127.0.0.1:9/5", error), error);  // calls when attached
    ASSERT_TRUE(call);
    EXPECT_TRUE(call.callKey);
    EXPECT_EQ(call.farEnd, nullptr);
    // The text has an address and a port, so it parses; opening is what refuses the address.
    EXPECT_FALSE(openLine(*parseLineSpec("itelex-listen:not-numeric:134", error), error));
    EXPECT_NE(error.find("cannot listen on not-numeric:134"), std::string::npos) << error;
}

}  // namespace
}  // namespace host::lines
