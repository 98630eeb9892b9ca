// The operator's dialling keys at the terminal: the dial prompt (Ctrl+A d) on the row below the
// screen or in the title, the redial (Ctrl+A r), the phone book over the screen (Ctrl+A p) and
// the search by name (Ctrl+A f) against a directory of the test's own.
#include <gtest/gtest.h>

#include <cstring>

#include "fake_terminal.h"
#include "frontend_fixture.h"
#include "tests/host/fake_call_key.h"
#include "tests/host/lines/itelex/itelex_test_server.h"

namespace host::terminal {
namespace {

calls::PhoneBook book() {
    std::vector<std::string> problems;
    return calls::PhoneBook::parse("name,target,answerback,note\nOFFICE,12345,OFFICE D,the office\n"
                                   "БЮРО,127.0.0.1:4711/7,,\n",
                                   problems);
}

class DialKeys : public FrontEndTest {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(keys), 0);
        ASSERT_EQ(::pipe(screen), 0);
        ::fcntl(screen[0], F_SETFL, O_NONBLOCK);
        beforeOpen = [this](TerminalFrontEnd& front) {
            front.useCallKey(withLine ? &line : nullptr);
            front.useDialling(&phoneBook, directory);
            if (withDeliveries)
                front.useDeliveries([this](const std::string& file, const std::string& destination, std::string& why) {
                    sent.emplace_back(file, destination);
                    why = sendRefusal;
                    return sendRefusal.empty();
                });
        };
        openFor(size);
    }
    void reopen(TerminalSize newSize) {
        size = newSize;
        term = test::FakeTerminal(size.columns, size.rows);
        openFor(size);
    }
    // Writes the keys and draws until `done` holds for the terminal (or two seconds passed).
    bool keysUntil(std::string_view bytes, const std::function<bool(const test::FakeTerminal&)>& done) {
        if (!bytes.empty() && ::write(keys[1], bytes.data(), bytes.size()) != ssize_t(bytes.size())) return false;
        for (int i = 0; i < 400; ++i) {
            frontEnd->frame();
            term.write(drawn());
            if (done(term)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    bool rowShows(int row, std::string_view text) {
        return keysUntil("", [&](const test::FakeTerminal& t) { return t.rowText(row).find(text) != std::string::npos; });
    }
    std::string wholeScreen() const {
        std::string shown;
        for (int r = 0; r < 25; ++r) shown += term.rowText(r) + "\n";
        return shown;
    }

    test::FakeCallKey line;
    bool withLine = true;
    // What the deliveries were handed, and why they refuse it (empty: they take it).
    bool withDeliveries = true;
    std::vector<std::pair<std::string, std::string>> sent;
    std::string sendRefusal;
    calls::PhoneBook phoneBook = book();
    std::vector<itelex::DirectoryServer> directory;
    TerminalSize size{80, 27};
    test::FakeTerminal term{80, 27};
};

TEST_F(DialKeys, TheDialPromptDialsWhatIsTypedWithItsShortNames) {
    ASSERT_TRUE(keysUntil("\x01" "d", [](const test::FakeTerminal& t) { return t.rowText(25).rfind("Dial (", 0) == 0; }))
        << term.rowText(25);
    EXPECT_NE(term.rowText(26).find("Esc: cancel"), std::string::npos) << term.rowText(26);
    // Typed with a slip, rubbed out, then Enter: the phone book's name, whatever its case.
    ASSERT_TRUE(keysUntil("officx\x7f" "e", [](const test::FakeTerminal& t) {
        return t.rowText(25).find("short name): office_") != std::string::npos;
    })) << term.rowText(25);
    type("\r", 1);
    ASSERT_EQ(line.dials.size(), 1u);
    EXPECT_EQ(line.dials[0].shortName, "OFFICE");
    EXPECT_EQ(line.dials[0].number, 12345u);
    EXPECT_EQ(line.dials[0].answerback, "OFFICE D");
    // The prompt is gone; the keys typed in it reached no program.
    EXPECT_TRUE(keysUntil("", [](const test::FakeTerminal& t) { return t.rowText(25).find("Dial (") == std::string::npos; }));
    EXPECT_TRUE(edge.scans.empty());

    // A Cyrillic short name, a number and a host, each read as the prompt reads a target.
    for (const char* typed : {"бюро", "777", "[::1]:135/12"}) {
        type(std::string("\x01" "d") + typed + "\r", 1);
    }
    ASSERT_EQ(line.dials.size(), 4u);
    EXPECT_EQ(line.dials[1].host, "127.0.0.1");
    EXPECT_EQ(line.dials[1].extension, "7");
    EXPECT_EQ(line.dials[2].kind, calls::DialTarget::Kind::Number);
    EXPECT_EQ(line.dials[2].number, 777u);
    EXPECT_EQ(line.dials[3].host, "::1");
    EXPECT_EQ(line.dials[3].port, 135);
    EXPECT_FALSE(term.unknown);
}

TEST_F(DialKeys, EscCancelsAndWhatCannotBeDialledIsSaid) {
    type("\x01" "d" "777" "\x1b", 0);
    ASSERT_TRUE(keysUntil("", [](const test::FakeTerminal& t) { return t.rowText(25).find("Dial (") == std::string::npos; }));
    edge.runAll();
    EXPECT_TRUE(line.dials.empty());
    type("\x01" "d" "host:0\r", 1);
    EXPECT_TRUE(line.dials.empty());
    EXPECT_TRUE(edge.reported("cannot dial \"host:0\"")) << edge.latestNotice();
    line.refusal = "a call is up";
    type("\x01" "d" "777\r", 1);
    EXPECT_TRUE(edge.reported("cannot dial number 777: a call is up")) << edge.latestNotice();
    type("\x01r", 1);
    EXPECT_EQ(line.redials, 1);
    EXPECT_TRUE(edge.reported("cannot dial again: a call is up")) << edge.latestNotice();
    // The notice is shown once no prompt is open.
    EXPECT_TRUE(rowShows(25, "cannot dial again"));
}

// Ctrl+A t asks for a file, then where to, and hands both over; Esc in either prompt sends nothing.
TEST_F(DialKeys, TheSendPromptsHandTheFileAndItsDestinationOver) {
    ASSERT_TRUE(keysUntil("\x01" "t" "notes/greeting.txt", [](const test::FakeTerminal& t) {
        return t.rowText(25).rfind("Send file: notes/greeting.txt_", 0) == 0;
    })) << term.rowText(25);
    ASSERT_TRUE(keysUntil("\r" "offi", [](const test::FakeTerminal& t) { return t.rowText(25).rfind("to: offi_", 0) == 0; }))
        << term.rowText(25);
    EXPECT_TRUE(sent.empty());
    type("ce\r", 1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::make_pair(std::string("notes/greeting.txt"), std::string("office")));
    EXPECT_TRUE(edge.reported("\"notes/greeting.txt\" is to be sent to office")) << edge.latestNotice();
    EXPECT_TRUE(keysUntil("", [](const test::FakeTerminal& t) { return t.rowText(25).find("to: ") == std::string::npos; }));
    EXPECT_TRUE(edge.scans.empty());  // nothing typed in the prompts reached the program

    // Esc in the first prompt, then in the second: nothing is handed over, and the keys after
    // reach the program again.
    const auto noPrompt = [](const test::FakeTerminal& t) { return t.rowText(25).find("ile: ") == std::string::npos && t.rowText(25).find("to: ") == std::string::npos; };
    ASSERT_TRUE(keysUntil("\x01" "t" "a.txt", [](const test::FakeTerminal& t) { return t.rowText(25).rfind("Send file: a.txt_", 0) == 0; }));
    ASSERT_TRUE(keysUntil("\x1b", noPrompt)) << term.rowText(25);
    ASSERT_TRUE(keysUntil("\x01" "t" "a.txt\r" "777", [](const test::FakeTerminal& t) { return t.rowText(25).rfind("to: 777_", 0) == 0; }));
    ASSERT_TRUE(keysUntil("\x1b", noPrompt)) << term.rowText(25);
    edge.runAll();
    EXPECT_EQ(sent.size(), 1u);
    type("x", 1);
    EXPECT_FALSE(edge.scans.empty());

    // A file the deliveries cannot take is said, with their reason.
    sendRefusal = "line 2, column 5: the character \"@\" cannot be typed";
    type("\x01" "t" "bad.txt\r" "777\r", 1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1], std::make_pair(std::string("bad.txt"), std::string("777")));
    EXPECT_TRUE(edge.reported("cannot send \"bad.txt\": line 2, column 5")) << edge.latestNotice();
}

TEST_F(DialKeys, WithoutDeliveriesTheSendKeySaysSo) {
    withDeliveries = false;
    reopen(size);
    type("\x01" "t", 1);
    ASSERT_TRUE(rowShows(25, "delivers no telegrams"));
    type("x", 1);
    EXPECT_FALSE(edge.scans.empty());  // no prompt was opened
    EXPECT_TRUE(sent.empty());
}

// While the prompt is open it is what the row below and the title show, before the notices; on
// a terminal of 25 rows, the title is where it is.
TEST_F(DialKeys, AnOpenPromptComesBeforeTheNotices) {
    edge.report("line: waiting for calls on port 4050");
    ASSERT_TRUE(rowShows(25, "waiting for calls"));
    ASSERT_TRUE(keysUntil("\x01" "d" "12", [](const test::FakeTerminal& t) { return t.rowText(25).find("): 12_") != std::string::npos; }));
    EXPECT_EQ(term.title.find("waiting"), std::string::npos) << term.title;
    EXPECT_NE(term.title.find("ZELTAR Dial ("), std::string::npos) << term.title;
    edge.report("line: a later notice");
    frontEnd->frame();
    term.write(drawn());
    EXPECT_NE(term.rowText(25).find("): 12_"), std::string::npos) << term.rowText(25);

    reopen({80, 25});
    ASSERT_TRUE(keysUntil("\x01" "d" "99", [](const test::FakeTerminal& t) { return t.title.find("): 99_") != std::string::npos; }))
        << term.title;
}

TEST_F(DialKeys, ThePhoneBookCoversTheScreenUntilTheNextKey) {
    ASSERT_TRUE(keysUntil("\x01p", [](const test::FakeTerminal& t) { return t.rowText(0).find("Phone book") != std::string::npos; }));
    const std::string shown = wholeScreen();
    EXPECT_NE(shown.find("OFFICE"), std::string::npos) << shown;
    EXPECT_NE(shown.find("12345"), std::string::npos) << shown;
    EXPECT_NE(shown.find("БЮРО"), std::string::npos) << shown;
    EXPECT_NE(term.rowText(26).find("any key closes this"), std::string::npos) << term.rowText(26);
    type("x", 0);
    EXPECT_TRUE(keysUntil("", [](const test::FakeTerminal& t) { return t.rowText(0).find("Phone book") == std::string::npos; }));
    edge.runAll();
    EXPECT_TRUE(edge.scans.empty()) << "the key that closes it goes nowhere";
}

TEST_F(DialKeys, WithoutALineThatCallsTheDialKeysSaySo) {
    withLine = false;
    reopen({80, 27});
    type("\x01" "d" "7", 1);
    EXPECT_TRUE(edge.reported("this line makes no calls")) << edge.latestNotice();
    type("\x01r", 1);
    EXPECT_EQ(edge.reports.size(), 2u);
}

// A directory of the test's own answers one station; it is shown over the screen with its
// number, and the notice says how to dial it.
TEST_F(DialKeys, TheSearchByNameShowsTheStationsFound) {
    test::TestServer server([](int fd) {
        const auto search = test::readPacket(fd);
        if (!search) return;
        std::vector<uint8_t> reply = {0x05, 100};
        reply.resize(102, 0);
        const uint32_t number = 424242;
        std::memcpy(reply.data() + 2, &number, 4);
        std::memcpy(reply.data() + 6, "TELEX CLUB", 10);
        reply[2 + 46] = 1;
        std::memcpy(reply.data() + 2 + 47, "127.0.0.1", 9);
        reply[2 + 91] = 134;
        test::sendAll(fd, reply);
        if (test::readPacket(fd)) test::sendAll(fd, {0x09, 0x00});
    });
    directory = {{"127.0.0.1", server.port()}};
    reopen({80, 27});
    ASSERT_TRUE(keysUntil("\x01" "f" "club", [](const test::FakeTerminal& t) {
        return t.rowText(25).find("Find in the directory") != std::string::npos;
    })) << term.rowText(25);
    ASSERT_TRUE(keysUntil("\r", [](const test::FakeTerminal& t) { return t.rowText(0).find("Found in the directory") != std::string::npos; }));
    EXPECT_NE(wholeScreen().find("424242"), std::string::npos) << wholeScreen();
    EXPECT_NE(wholeScreen().find("TELEX CLUB"), std::string::npos) << wholeScreen();
    EXPECT_TRUE(edge.pumpPostedUntil([&] { return edge.reported("1 station found for \"club\""); })) << edge.latestNotice();
}

// A search that no server answers in time is stopped at once by the end of the front end.
TEST_F(DialKeys, TheEndOfTheFrontEndStopsASearchUnderWay) {
    std::atomic<bool> asked{false};
    test::TestServer silent([&asked](int fd) {
        if (test::readPacket(fd)) asked = true;
        uint8_t byte;
        test::readExactly(fd, &byte, 1, 60'000);  // until the client goes
    });
    directory = {{"127.0.0.1", silent.port()}};
    reopen({80, 27});
    type("\x01" "f" "slow\r", 1);
    for (int i = 0; i < 1000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(asked);
    frontEnd.reset();  // must not wait for the server
    SUCCEED();
}

}  // namespace
}  // namespace host::terminal
