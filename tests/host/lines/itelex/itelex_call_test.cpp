#include "host/lines/itelex/itelex_call.h"
#include "host/lines/itelex/itelex_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host::itelex {
namespace {

using Kind = Call::Event::Kind;

// A call with the bytes it has been given and what it said back, step by step.
struct Fixture {
    // The call is started here, so a caller's greeting already lies in out.toPeer before the first
    // step of a test. Tests that look at later packets drain it first.
    explicit Fixture(Call::Role role, uint8_t extension = 0, CallSettings settings = {})
        : call(role, extension, std::move(settings)) {
        call.start(out);
    }

    void give(const std::string& data) {
        call.received(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out);
    }
    void send(std::initializer_list<uint8_t> codes) {
        for (uint8_t code : codes) call.send(code, out);
    }
    // Character times pass until the answerback has gone: the codes each one sent, in packets.
    std::vector<std::vector<uint8_t>> answerbackPaced() {
        std::vector<std::vector<uint8_t>> each;
        while (call.answerbackGoing()) {
            call.characterTime(out);
            each.push_back(baudotSaid());
        }
        return each;
    }
    // The packets said to the peer since the last look.
    std::vector<Packet> said() {
        std::vector<Packet> packets;
        PacketReader reader;
        std::size_t used = 0;
        while (used < out.toPeer.size()) {
            used += reader.feed(reinterpret_cast<const uint8_t*>(out.toPeer.data()) + used, out.toPeer.size() - used);
            EXPECT_FALSE(reader.failed()) << reader.fault();
            if (reader.failed()) break;
            if (reader.packetReady()) packets.push_back(reader.packet());
        }
        out.toPeer.clear();
        return packets;
    }
    std::vector<uint8_t> baudotSaid() {
        std::vector<uint8_t> codes;
        for (const auto& p : said()) {
            if (p.type != BAUDOT_DATA) continue;
            for (std::size_t i = 0; i < p.length; ++i) codes.push_back(reverseCode(p.data[i]));
        }
        return codes;
    }
    bool happened(Kind kind) const {
        for (const auto& e : out.events)
            if (e.kind == kind) return true;
        return false;
    }

    Call call;
    Call::Output out;
};

std::string versionOf(const std::string& name) {
    std::string out;
    encode(Version{PROTOCOL_VERSION, name}, out);
    return out;
}
std::string baudot(const std::vector<uint8_t>& codes) {
    std::string out;
    encode(BaudotData{codes}, out);
    return out;
}
std::string ack(uint8_t n) {
    std::string out;
    encode(Acknowledge{n}, out);
    return out;
}

CallSettings withCode(CodeChoice code) {
    CallSettings settings;
    settings.code = code;
    return settings;
}

// A caller past the greetings: by default with the codes passing as they are.
Fixture connectedCaller(CodeChoice code = CodeChoice::Mtk2, CallSettings settings = {}) {
    settings.code = code;
    Fixture f(Call::Role::Caller, 0, settings);
    f.give(versionOf("PEER"));
    f.call.tick(f.out);
    f.call.tick(f.out);  // a second after its first packet without a reject: connected
    EXPECT_EQ(f.call.state(), Call::State::Packets);
    f.give(ack(0));
    f.said();
    f.out.events.clear();
    return f;
}

TEST(ItelexCall, TheCallerGreetsAndIsConnectedByTheAnswer) {
    Fixture f(Call::Role::Caller, 12);
    auto packets = f.said();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].type, VERSION);
    EXPECT_EQ(packets[0].data[0], PROTOCOL_VERSION);
    EXPECT_EQ(std::get<Version>(decodeCall(packets[0])).name, "ZELTAR");
    EXPECT_EQ(packets[1].type, DIRECT_DIAL);
    EXPECT_EQ(packets[1].data[0], 12);

    f.send({0, 3});  // typed before the far end answered: held, not yet echoed
    EXPECT_TRUE(f.out.echoes.empty());
    f.give(versionOf("i-Telex 99"));
    // A version alone is no answer yet: a reject may follow it, nor is an acknowledge.
    EXPECT_EQ(f.call.state(), Call::State::Opening);
    f.give(ack(0));
    f.call.tick(f.out);
    EXPECT_EQ(f.call.state(), Call::State::Opening);
    EXPECT_TRUE(f.out.events.empty());
    f.call.tick(f.out);  // a full second has passed since the far end's first packet
    EXPECT_EQ(f.call.state(), Call::State::Packets);
    ASSERT_EQ(f.out.events.size(), 1u);
    EXPECT_EQ(f.out.events[0].kind, Kind::Connected);
    EXPECT_EQ(f.out.events[0].detail, "i-Telex 99");
    EXPECT_EQ(f.call.farCode(), FarCode::Ita2);
    EXPECT_EQ(f.baudotSaid(), (std::vector<uint8_t>{31, 3}));  // Cyrillic А as ITA2's A
    EXPECT_EQ(f.out.echoes, (std::vector<uint8_t>{0, 3}));
}

TEST(ItelexCall, TheAnswererRepliesWithItsVersion) {
    Fixture f(Call::Role::Answerer);
    EXPECT_TRUE(f.said().empty());
    std::string greeting = versionOf("PEER");
    encode(DirectDial{0}, greeting);
    f.give(greeting);
    auto packets = f.said();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, VERSION);
    EXPECT_EQ(std::get<Version>(decodeCall(packets[0])).name, "ZELTAR");
    EXPECT_TRUE(f.happened(Kind::Connected));

    // A caller that dials without a version is answered just the same.
    Fixture g(Call::Role::Answerer);
    std::string dial;
    encode(DirectDial{101}, dial);
    g.give(dial);
    ASSERT_EQ(g.said().size(), 1u);
    ASSERT_TRUE(g.happened(Kind::Connected));
    EXPECT_EQ(g.out.events[0].detail, "");
}

TEST(ItelexCall, CodesTravelWithTheirBitsTurned) {
    Fixture f = connectedCaller();
    // The order of the five bits is reversed: 0x10 is 10000 and becomes 00001, which is 1; 0x18
    // becomes 3; 0x1B, 11011, reads the same both ways.
    f.give(std::string{char(BAUDOT_DATA), 3, char(0x10), char(0x18), char(0x1B)});  // 1, 3, 27 on the adapter
    EXPECT_EQ(f.out.toStation, (std::vector<uint8_t>{1, 3, 27}));
    f.send({0x1E, 0x01});
    const auto packets = f.said();
    // Two codes sent one after the other make two packets, not one packet of length 2. 0x1E,
    // 11110, travels as 01111, which is 0x0F.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].data[0], 0x0F);
    EXPECT_EQ(packets[1].data[0], 0x10);
    EXPECT_EQ(f.out.echoes, (std::vector<uint8_t>{0x1E, 0x01}));
}

// Follows the window by numbers. Code i goes out while i codes are unacknowledged and i is at most
// 16, so codes 0 to 16 leave, 17 in all, and 40 - 17 = 23 are held.
TEST(ItelexCall, AFarEndBehindGetsNoMoreUntilItCatchesUp) {
    Fixture f = connectedCaller();
    std::vector<uint8_t> codes(40);
    for (std::size_t i = 0; i < codes.size(); ++i) {
        codes[i] = uint8_t(i % 32);
        f.call.send(codes[i], f.out);
    }
    // Sent while the far end was at most 16 behind; the rest and their echoes wait.
    EXPECT_EQ(f.baudotSaid(), std::vector<uint8_t>(codes.begin(), codes.begin() + 17));
    EXPECT_EQ(f.out.echoes, std::vector<uint8_t>(codes.begin(), codes.begin() + 17));
    EXPECT_EQ(f.call.held(), 23u);
    // Ten printed leaves 17 - 10 = 7 behind, so ten more go out, codes 17 to 26, until the far end
    // is 17 behind again.
    f.give(ack(10));
    EXPECT_EQ(f.baudotSaid(), std::vector<uint8_t>(codes.begin() + 17, codes.begin() + 27));
    f.give(ack(10));  // the same count again opens nothing
    EXPECT_TRUE(f.baudotSaid().empty());
    // Only 27 codes have been sent, so a count of 40 is taken as all of them printed. The window
    // is empty then and the last 13 codes fit into it at once.
    f.give(ack(40));
    EXPECT_EQ(f.baudotSaid(), std::vector<uint8_t>(codes.begin() + 27, codes.end()));
    EXPECT_EQ(f.out.echoes, codes);
    EXPECT_EQ(f.call.held(), 0u);
}

// With 600 codes the count byte wraps twice, after 256 and after 512. An acknowledge after each
// ten codes keeps the far end well within the window, so a code held back here would mean that the
// wrap was misread.
TEST(ItelexCall, TheAcknowledgeCountRunsModulo256) {
    Fixture f = connectedCaller();
    std::vector<uint8_t> sent;
    for (int i = 0; i < 600; ++i) {
        f.call.send(uint8_t(i % 32), f.out);
        for (uint8_t c : f.baudotSaid()) sent.push_back(c);
        if (i % 10 == 9) f.give(ack(uint8_t(sent.size())));  // the far end keeps up
    }
    f.give(ack(uint8_t(600)));
    for (uint8_t c : f.baudotSaid()) sent.push_back(c);
    EXPECT_EQ(sent.size(), 600u);
    EXPECT_EQ(f.call.farBehind(), 0u);

    // A count beyond what was sent is taken as all printed.
    f.send({1, 2, 3});
    // The total is 603, of which 600 are acknowledged, and 800 modulo 256 is 32. From 88, which is
    // 600 modulo 256, that is a step of 200 with just 3 codes outstanding, so it is cut to those
    // 3.
    f.give(ack(uint8_t(600 + 200)));
    EXPECT_EQ(f.call.farBehind(), 0u);
}

TEST(ItelexCall, AcknowledgesOnceASecondAndAtOnceWhenSixteenWait) {
    Fixture f = connectedCaller();
    f.give(baudot(std::vector<uint8_t>(15, 3)));
    EXPECT_TRUE(f.said().empty());
    f.give(baudot({3}));  // now 16 wait to be printed
    auto packets = f.said();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, ACKNOWLEDGE);
    // What is acknowledged is the number printed, not the number received: 16 codes have arrived,
    // but none has been reported by printed(), so the count is 0.
    EXPECT_EQ(packets[0].data[0], 0);
    // Five printed codes say nothing by themselves; the next tick carries the new count, and 16 -
    // 5 = 11 codes still wait.
    for (int i = 0; i < 5; ++i) f.call.printed();
    f.call.tick(f.out);
    packets = f.said();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, ACKNOWLEDGE);
    EXPECT_EQ(packets[0].data[0], 5);
    EXPECT_EQ(f.call.waitingToPrint(), 11u);
}

TEST(ItelexCall, AFarEndThatSaysNothingForHalfAMinuteIsLost) {
    Fixture f = connectedCaller();
    // The limit itself is still allowed: after exactly SILENCE_LIMIT_SECONDS quiet ticks the call
    // stands, and the one after that ends it. The acknowledge in between would come too late if
    // this loop already hung up.
    for (int s = 0; s < SILENCE_LIMIT_SECONDS; ++s) f.call.tick(f.out);
    f.give(ack(0));  // anything heard starts the count again
    for (int s = 0; s < SILENCE_LIMIT_SECONDS; ++s) f.call.tick(f.out);
    EXPECT_FALSE(f.out.hangUp);
    // Drained so that the packets looked at below come from the last tick alone. The end packet is
    // looked for at the back, since others may precede it.
    f.said();
    f.call.tick(f.out);
    EXPECT_TRUE(f.happened(Kind::Silent));
    EXPECT_TRUE(f.out.hangUp);
    const auto packets = f.said();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().type, END);
}

TEST(ItelexCall, HowACallEnds) {
    const struct {
        // A std::string and not a const char*, because the packets contain zero bytes at which a C
        // string would be cut off.
        std::string bytes;
        Kind kind;
        const char* detail;
    } cases[] = {
        {std::string{char(END), 0}, Kind::EndedByFarEnd, ""},
        {std::string{char(END), 3, 'b', 'y', 'e'}, Kind::EndedByFarEnd, "bye"},
        {std::string{char(REJECT), 3, 'o', 'c', 'c'}, Kind::Rejected, "the far station is busy (occ)"},
        {std::string{char(REJECT), 4, 'n', 'c', 0, 0}, Kind::Rejected, "no connection (nc)"},
        {std::string{char(REJECT), 0}, Kind::Rejected, "no reason given"},
    };
    // A reject's short reason is put into words with the original in brackets, zero padding is
    // dropped ("nc" and two zeros give "nc"), and an empty one is said to give no reason.
    for (const auto& c : cases) {
        Fixture f = connectedCaller();
        f.send({1, 2});
        f.give(c.bytes + baudot({5}));  // nothing after the end counts
        EXPECT_TRUE(f.out.hangUp);
        // Exactly one event: the end must not be reported a second time by the bytes that follow
        // it in the same chunk.
        ASSERT_EQ(f.out.events.size(), 1u);
        EXPECT_EQ(f.out.events[0].kind, c.kind);
        EXPECT_EQ(f.out.events[0].detail, c.detail);
        EXPECT_TRUE(f.out.toStation.empty());
        EXPECT_EQ(f.call.state(), Call::State::Ended);
        f.out.echoes.clear();
        f.send({9});  // no call: not sent, so not echoed as if it were
        EXPECT_TRUE(f.out.echoes.empty());
        EXPECT_EQ(f.out.noCall, 1u);
        // Codes 1 and 2 went out before the end and are still in toPeer; the 9 must not have
        // joined them.
        EXPECT_TRUE(f.baudotSaid() == std::vector<uint8_t>({1, 2}));
    }
}

TEST(ItelexCall, AMalformedPacketEndsTheCallWithAReject) {
    Fixture f = connectedCaller();
    f.give(baudot({1}) + std::string{char(ACKNOWLEDGE), 0} + baudot({2}));
    EXPECT_EQ(f.out.toStation, (std::vector<uint8_t>{1}));
    EXPECT_TRUE(f.out.hangUp);
    ASSERT_TRUE(f.happened(Kind::Malformed));
    EXPECT_EQ(f.out.events.back().detail, "an acknowledge packet of length 0 (1 to 255 allowed)");
    auto packets = f.said();
    ASSERT_FALSE(packets.empty());
    EXPECT_EQ(packets.back().type, REJECT);
    EXPECT_EQ(std::get<Reject>(decodeCall(packets.back())).reason, "der");

    // A packet cut off by the end of the connection, and a clean end of it.
    Fixture g = connectedCaller();
    g.give(std::string{char(VERSION), 5, 1});
    g.call.connectionClosed(g.out);
    ASSERT_TRUE(g.happened(Kind::Malformed));
    EXPECT_EQ(g.out.events.back().detail, "the connection closed in the middle of a version packet");
    Fixture h = connectedCaller();
    h.call.connectionClosed(h.out);
    EXPECT_TRUE(h.happened(Kind::Lost));
    EXPECT_TRUE(h.out.hangUp);
}

TEST(ItelexCall, TheOperatorEndsTheCall) {
    Fixture f = connectedCaller();
    f.call.end(f.out);
    EXPECT_TRUE(f.out.hangUp);
    const auto packets = f.said();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].type, END);
    EXPECT_EQ(f.call.state(), Call::State::Ended);
}

TEST(ItelexCall, AFarEndThatNeverPrintsEndsTheCallBeforeTheQueueGrowsWithoutBound) {
    Fixture f = connectedCaller();
    // WINDOW + 1 codes go out and HOLD_LIMIT are held, which is still allowed. One more ends the
    // call, and unsent counts it together with the held ones, hence HOLD_LIMIT + 1.
    for (std::size_t i = 0; i < WINDOW + 1 + HOLD_LIMIT; ++i) f.call.send(3, f.out);
    EXPECT_FALSE(f.out.hangUp);
    EXPECT_EQ(f.call.held(), HOLD_LIMIT);
    f.call.send(3, f.out);
    EXPECT_TRUE(f.happened(Kind::Stalled));
    EXPECT_TRUE(f.out.hangUp);
    EXPECT_EQ(f.out.unsent, HOLD_LIMIT + 1);
}

// The first byte decides what kind of call this is, and it stays so. An "h" begins no packet, so
// the call becomes text both ways: characters are turned into codes for the station, and codes
// into characters for the peer.
TEST(ItelexCall, APlainTextCallerTypesAndReadsText) {
    Fixture f(Call::Role::Answerer);
    f.send({31, 3});  // before anyone spoke: held
    f.give("hi 42\n");
    EXPECT_TRUE(f.happened(Kind::TextCaller));
    EXPECT_EQ(f.call.state(), Call::State::Text);
    // Shifts are added where the text needs them: 31 for letters before h and i, 27 for figures
    // before 4 and 2. The single "\n" becomes carriage return and line feed, 8 and 2.
    EXPECT_EQ(f.out.toStation, (std::vector<uint8_t>{31, 20, 6, 4, 27, 10, 19, 8, 2}));
    EXPECT_EQ(f.out.toPeer, "A");
    f.out.toPeer.clear();
    // Code 0 is a blank in ITA2 and gives no character, 30 is V, and 8 and 2 are sent as "\r\n".
    // All four are echoed nevertheless, behind the two that were held at the start.
    f.send({0, 30, 8, 2});
    EXPECT_EQ(f.out.toPeer, "V\r\n");  // read as an ITA2 teleprinter reads it
    EXPECT_EQ(f.out.echoes, (std::vector<uint8_t>{31, 3, 0, 30, 8, 2}));
    f.give(std::string{char(END), 0});  // packet bytes in a text call are text
    EXPECT_EQ(f.call.state(), Call::State::Text);
    f.call.end(f.out);
    EXPECT_EQ(f.out.toPeer, "V\r\n");  // a text caller gets no end packet
    EXPECT_TRUE(f.out.hangUp);

    Fixture closing(Call::Role::Answerer);  // a text caller ends the call by closing the connection
    closing.give("bye");
    // A text call has no end packet, so the closed connection is its normal end and not Lost, as
    // it would be in a packet call.
    closing.call.connectionClosed(closing.out);
    EXPECT_TRUE(closing.happened(Kind::EndedByFarEnd));

    // Control characters count as text too: a caller may begin with nothing but the return key.
    for (const char* first : {"\r", "\n", "Z"}) {
        Fixture g(Call::Role::Answerer);
        g.give(first);
        EXPECT_EQ(g.call.state(), Call::State::Text) << int(first[0]);
    }
    Fixture caller(Call::Role::Caller);  // an answering side that sends text is no i-Telex station
    caller.give("hello");
    EXPECT_TRUE(caller.happened(Kind::Malformed));
}

TEST(ItelexCall, TheCodeFollowsTheFarEndsVersionOrTheOperatorsChoice) {
    const struct {
        CodeChoice choice;
        const char* farName;
        FarCode code;
    } cases[] = {
        {CodeChoice::Auto, "ZELTAR 2", FarCode::Mtk2},
        {CodeChoice::Auto, "i-Telex 99", FarCode::Ita2},
        {CodeChoice::Auto, "", FarCode::Ita2},
        {CodeChoice::Ita2, "ZELTAR", FarCode::Ita2},
        {CodeChoice::Mtk2, "i-Telex 99", FarCode::Mtk2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.farName);
        Fixture f(Call::Role::Caller, 0, withCode(c.choice));
        f.give(versionOf(c.farName));
        f.call.tick(f.out);
        f.call.tick(f.out);
        EXPECT_EQ(f.call.farCode(), c.code);
        f.said();
        f.send({0, 22, 6});  // П И
        EXPECT_EQ(f.baudotSaid(), c.code == FarCode::Mtk2 ? (std::vector<uint8_t>{0, 22, 6})
                                                          : (std::vector<uint8_t>{31, 22, 6}));
        f.give(baudot({0, 3}));  // to an ITA2 far end code 0 was a blank
        EXPECT_EQ(f.out.toStation, c.code == FarCode::Mtk2 ? (std::vector<uint8_t>{0, 3})
                                                           : (std::vector<uint8_t>{31, 3}));
    }
}

TEST(ItelexCall, AWhoAreYouIsAnsweredWithTheAnswerback) {
    CallSettings settings;
    settings.answerback = "ZELTAR 12";
    Fixture f = connectedCaller(CodeChoice::Ita2, settings);
    f.give(baudot({27, 9}));  // ITA2's figures and who-are-you
    EXPECT_TRUE(f.happened(Kind::WhoAreYou));
    EXPECT_EQ(f.out.toStation, (std::vector<uint8_t>{27}));  // the request itself is not printed
    // Carriage return, line feed, the letters, the figures 1 2, at line pace: one code a
    // character time, as a drum sends it, not in one burst.
    const std::vector<uint8_t> answer = {8, 2, 31, 17, 1, 18, 16, 3, 10, 4, 27, 23, 19};
    EXPECT_TRUE(f.baudotSaid().empty());
    std::vector<uint8_t> went;
    const auto paced = f.answerbackPaced();
    EXPECT_EQ(paced.size(), answer.size());  // a character time for each of the station's codes
    for (const auto& codes : paced) {
        EXPECT_LE(codes.size(), 2u) << testing::PrintToString(codes);  // a shift goes with its letter
        went.insert(went.end(), codes.begin(), codes.end());
    }
    EXPECT_EQ(went, answer);
    EXPECT_EQ(f.out.echoes, answer);  // the station's screen and log show it as the line's echo

    // On a call in MTK-2, between two stations of ours, figure code 9 (the bell, which no key
    // sends) is how the other station asks: it is answered too, so that a delivery has its proof.
    Fixture g = connectedCaller(CodeChoice::Mtk2, settings);
    g.give(baudot({27, 9}));
    EXPECT_TRUE(g.happened(Kind::WhoAreYou));
    EXPECT_EQ(g.out.toStation, (std::vector<uint8_t>{27}));
    std::vector<uint8_t> mtk2Went;
    for (const auto& codes : g.answerbackPaced()) mtk2Went.insert(mtk2Went.end(), codes.begin(), codes.end());
    EXPECT_FALSE(mtk2Went.empty());
    EXPECT_EQ(g.out.echoes, mtk2Went);
}

TEST(ItelexCall, TheOperatorAsksWhoTheFarEndIsAndSendsTheAnswerback) {
    CallSettings settings;
    settings.answerback = "AB";
    Fixture f = connectedCaller(CodeChoice::Ita2, settings);
    f.call.askWhoAreYou(f.out);
    EXPECT_EQ(f.baudotSaid(), (std::vector<uint8_t>{27, 9}));
    EXPECT_EQ(f.out.echoes, (std::vector<uint8_t>{27}));  // the station follows the far end into the figures
    f.out.echoes.clear();
    f.call.sendAnswerback(f.out);
    // One of the station's codes a character time; the letters shift leaves with its letter.
    EXPECT_EQ(f.answerbackPaced(), (std::vector<std::vector<uint8_t>>{{8}, {2}, {}, {31, 3}, {25}}));
    EXPECT_EQ(f.out.echoes, (std::vector<uint8_t>{8, 2, 31, 3, 25}));
}

// What real peers do, taken as they mean it.
TEST(ItelexCall, IsLiberalInWhatItTakes) {
    {
        SCOPED_TRACE("an empty Baudot packet and a self test");
        Fixture f = connectedCaller();
        f.give(std::string{char(BAUDOT_DATA), 0} + std::string{char(SELF_TEST), 2, 1, 2} + baudot({3}));
        EXPECT_FALSE(f.out.hangUp);
        EXPECT_EQ(f.out.toStation, (std::vector<uint8_t>{3}));
        EXPECT_TRUE(f.out.events.empty());
    }
    {
        SCOPED_TRACE("a version, then a reject: no call was ever up");
        Fixture f(Call::Role::Caller);
        f.give(versionOf("PEER") + std::string{char(REJECT), 3, 'o', 'c', 'c'});
        ASSERT_EQ(f.out.events.size(), 1u);
        EXPECT_EQ(f.out.events[0].kind, Kind::Rejected);
    }
    {
        SCOPED_TRACE("a called far end that answers only with heartbeats or acknowledges: a second later");
        for (const std::string& answer : {std::string{char(HEARTBEAT), 0}, ack(0)}) {
            Fixture f(Call::Role::Caller);
            f.give(answer);
            EXPECT_FALSE(f.happened(Kind::Connected));
            f.call.tick(f.out);
            f.call.tick(f.out);
            EXPECT_TRUE(f.happened(Kind::Connected));
        }
    }
    {
        SCOPED_TRACE("a version, an acknowledge, then a reject a moment later: rejected, never connected");
        Fixture f(Call::Role::Caller);
        f.give(versionOf("PEER") + ack(0));
        f.call.tick(f.out);
        f.give(std::string{char(REJECT), 3, 'o', 'c', 'c'});
        ASSERT_EQ(f.out.events.size(), 1u);
        EXPECT_EQ(f.out.events[0].kind, Kind::Rejected);
        EXPECT_EQ(f.out.events[0].code, "occ");
    }
    {
        SCOPED_TRACE("the far end's first Baudot data connects at once");
        Fixture f(Call::Role::Caller);
        f.give(versionOf("PEER") + baudot({3}));
        EXPECT_TRUE(f.happened(Kind::Connected));
        ASSERT_FALSE(f.out.toStation.empty());
        EXPECT_EQ(f.out.toStation.back(), 3);
    }
    {
        SCOPED_TRACE("the extension a caller dialled");
        Fixture f(Call::Role::Answerer);
        std::string greeting = versionOf("PEER");
        encode(DirectDial{12}, greeting);
        f.give(greeting);
        EXPECT_EQ(f.call.dialled(), "12");
    }
    {
        SCOPED_TRACE("blanks an ITA2 far end sends are acknowledged though nothing is printed");
        Fixture f = connectedCaller(CodeChoice::Ita2);
        f.give(baudot({0, 0, 3}));
        EXPECT_EQ(f.out.toStation, (std::vector<uint8_t>{31, 3}));
        f.call.printed();
        f.call.printed();
        EXPECT_EQ(f.call.waitingToPrint(), 0u);
        f.said();
        f.call.tick(f.out);
        const auto packets = f.said();
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(packets.back().type, ACKNOWLEDGE);
        EXPECT_EQ(packets.back().data[0], 3);
    }
}

TEST(ItelexCall, EveryKindOfCallEndsAfterItsTimeOut) {
    CallSettings settings;
    settings.limits = {.packetSilence = 5, .textSilence = 8, .opening = 3, .keepAlive = 1000};
    {
        SCOPED_TRACE("a text caller that types once and then nothing");
        Fixture f(Call::Role::Answerer, 0, settings);
        f.give("x");
        for (int s = 0; s < 8; ++s) f.call.tick(f.out);
        EXPECT_FALSE(f.out.hangUp) << "not the packet calls' limit";
        f.call.tick(f.out);
        ASSERT_TRUE(f.happened(Kind::Silent));
        EXPECT_EQ(f.out.events.back().seconds, 8);
        EXPECT_TRUE(f.out.hangUp);
    }
    {
        SCOPED_TRACE("a text caller that then sends only characters the line cannot carry");
        Fixture f(Call::Role::Answerer, 0, settings);
        f.give("x");
        for (int s = 0; s < 8; ++s) {
            f.give(s % 2 ? "\u2603" : "\x01");
            f.call.tick(f.out);
        }
        EXPECT_FALSE(f.out.hangUp);
        f.give("\u2603");
        f.call.tick(f.out);
        ASSERT_TRUE(f.happened(Kind::Silent));
        EXPECT_TRUE(f.out.hangUp);
    }
    {
        SCOPED_TRACE("a caller that sends only heartbeats");
        Fixture f(Call::Role::Answerer, 0, settings);
        for (int s = 0; s < 4; ++s) {
            f.give(std::string{char(HEARTBEAT), 0});
            f.call.tick(f.out);
        }
        ASSERT_TRUE(f.happened(Kind::OnlyHeartbeats));
        EXPECT_EQ(f.out.events.back().seconds, 3);
        EXPECT_TRUE(f.out.hangUp);
    }
    {
        SCOPED_TRACE("a packet call with nothing heard");
        Fixture f = connectedCaller(CodeChoice::Mtk2, settings);
        for (int s = 0; s < 6; ++s) f.call.tick(f.out);
        EXPECT_TRUE(f.happened(Kind::Silent));
    }
}

TEST(ItelexCall, AQuietCallGetsALettersShiftBeforeTheFarEndsMotorStops) {
    CallSettings settings;
    settings.limits.keepAlive = 4;
    Fixture f = connectedCaller(CodeChoice::Ita2, settings);
    // One quiet second passed in connectedCaller and two pass here, so the next tick is the fourth
    // and sends the shift. The acknowledges don't put it off.
    for (int s = 0; s < 2; ++s) {  // seconds 2 and 3 of the quiet
        f.give(ack(0));  // the far end is there, with nothing to say
        f.call.tick(f.out);
    }
    EXPECT_TRUE(f.baudotSaid().empty());
    f.call.tick(f.out);
    EXPECT_EQ(f.baudotSaid(), (std::vector<uint8_t>{31}));
    EXPECT_EQ(f.out.echoes, (std::vector<uint8_t>{31}));  // echoed like any code: the transmitters see it
    f.send({3});  // the line is in the letters now: A needs no shift of its own
    EXPECT_EQ(f.baudotSaid(), (std::vector<uint8_t>{3}));
}

}  // namespace
}  // namespace host::itelex
