/*
 * Runs one Delivery against a scripted far end on a fake clock and checks the result, the proof,
 * the traffic on the line and the record of the call. The first two tests go through play(), where
 * the fake line drives the delivery until it has finished. The last two put a bare CallControl in
 * its place and feed connected(), codeReceived(), textEchoed() and tick() themselves, so they
 * decide when each event comes. In both ways start() has to come before the events.
 */
#include <gtest/gtest.h>

#include "host/calls/delivery.h"
#include "tests/host/calls/fake_far_end.h"

namespace host::calls {
namespace {

using testing::FakeClock;
using testing::FakeLine;
using testing::FarEnd;
using namespace std::chrono_literals;

// The job for number 12345 under the short name OFFICE. The empty default means that no particular
// answerback is expected, so whichever station answers is accepted.
DeliveryJob aJob(const std::string& expectedAnswerback = "") {
    DeliveryJob job;
    job.telegram = "greeting.txt";
    job.destination = "office";
    job.target.kind = DialTarget::Kind::Number;
    job.target.number = 12345;
    job.target.shortName = "OFFICE";
    job.target.answerback = expectedAnswerback;
    job.text = "GREETINGS FROM THE STATION\n";
    return job;
}

// Holds its own copies, so the outcome can be checked after play() has destroyed its clock, line
// and delivery.
struct Played {
    DeliveryReport report;
    CallRecord call;
    std::string heard;
};

// Line and delivery need each other: the delivery takes the line when it is built, and attach()
// then gives the line the delivery to report to. Both have to be tied before start(), which dials.
// One far end is enough, since a single delivery dials once.
Played play(FarEnd far, const std::string& expected) {
    FakeClock clock;
    FakeLine<Delivery> line(clock, {far});
    Delivery delivery(aJob(expected), line, clock);
    line.attach(delivery);
    delivery.start();
    line.run([&] { return delivery.finished(); });
    return {delivery.report(), delivery.callRecord(), line.heard};
}

// Starts from the default far end, which answers "12345 OFFIC D" both times, and lets the case
// change only what differs. A plain function pointer will do because the lambdas capture nothing.
FarEnd farEnd(void (*change)(FarEnd&)) {
    FarEnd far;
    change(far);
    return far;
}

// Each case states the whole exchange, so a change in the procedure shows in the traffic even
// where the result stays the same. In heard, {WRU} is a who-are-you, {ZELTAR} the station's own
// answerback and {END} the hang-up; where the text is missing from it, the text was held back.
TEST(DeliveryProcedure, EndsWithTheResultATelexOfficeExpects) {
    using R = DeliveryResult;
    // Must equal the text in aJob(), since the expected traffic is built from it. The call lost
    // mid-text keeps 27 / 2 = 13 characters, "GREETINGS FRO".
    const std::string TEXT = "GREETINGS FROM THE STATION\n";
    const struct Case {
        const char* what;
        FarEnd far;
        // Looked for as a part of the answerback: "OFFIC" is found in "12345 OFFIC D", "99999
        // OTHER" is not.
        std::string expected;  // the phone book's answerback
        R result;
        std::string heard;  // what the far end received
        // Without a value when no answerback came at that point. One that came but did not fit is
        // still kept, as "77777 ELSE D" is.
        std::optional<std::string> before, after;
        const char* proof;
        // Checked apart from the result, because neither follows from the other: busy and refused
        // both end as Rejected, yet their results are Busy and Absent.
        CallEnding ending;
    } cases[] = {
        {"the right station, both answerbacks", FarEnd{}, "OFFIC", R::Delivered,
         "{WRU}{ZELTAR}" + TEXT + "{WRU}{END}", "12345 OFFIC D", "12345 OFFIC D", "yes", CallEnding::Here},
        {"no answerback expected: the one before is the proof", FarEnd{}, "", R::Delivered,
         "{WRU}{ZELTAR}" + TEXT + "{WRU}{END}", "12345 OFFIC D", "12345 OFFIC D", "yes", CallEnding::Here},
        {"another station answers: nothing sent", FarEnd{}, "99999 OTHER", R::WrongStation, "{WRU}{END}",
         "12345 OFFIC D", std::nullopt, "no: the wrong station answered", CallEnding::Here},
        {"no answerback at all: nothing sent", farEnd([](FarEnd& f) { f.answerback = f.answerbackAfter = ""; }), "",
         R::NoAnswerback, "{WRU}{END}", std::nullopt, std::nullopt, "no: no answerback came", CallEnding::Here},
        {"a text station: delivered without proof",
         farEnd([](FarEnd& f) {
             // With no answerback expected, such a station gets the text and no second
             // who-are-you, as it has no proof to give. The next case expects "OFFIC" of one, and
             // there the call ends before the text.
             f.textStation = true;
             f.software = "";
         }),
         "", R::Delivered, "{WRU}{ZELTAR}" + TEXT + "{END}", std::nullopt, std::nullopt,
         "no: the destination is a text station and gives no answerback", CallEnding::Here},
        {"a text station the phone book expects an answerback of", farEnd([](FarEnd& f) { f.textStation = true; }),
         "OFFIC", R::NoAnswerback, "{WRU}{END}", std::nullopt, std::nullopt, "no: no answerback came", CallEnding::Here},
        {"no answerback after the text: no proof", farEnd([](FarEnd& f) { f.answerbackAfter = ""; }), "OFFIC",
         R::NoAnswerback, "{WRU}{ZELTAR}" + TEXT + "{WRU}{END}", "12345 OFFIC D", std::nullopt,
         "no: no answerback came after the text", CallEnding::Here},
        {"another answerback after the text", farEnd([](FarEnd& f) { f.answerbackAfter = "77777 ELSE D"; }), "",
         R::Failed, "{WRU}{ZELTAR}" + TEXT + "{WRU}{END}", "12345 OFFIC D", "77777 ELSE D",
         "no: another answerback came after the text", CallEnding::Here},
        {"the connection is lost mid-text", farEnd([](FarEnd& f) { f.dropsMidText = true; }), "OFFIC", R::Failed,
         "{WRU}{ZELTAR}" + TEXT.substr(0, TEXT.size() / 2), "12345 OFFIC D", std::nullopt, "no: the call ended before it",
         CallEnding::Lost},
        {"busy", farEnd([](FarEnd& f) { f.answer = FarEnd::Answer::Busy; }), "", R::Busy, "", std::nullopt, std::nullopt,
         "no: the call was not connected", CallEnding::Rejected},
        {"absent", farEnd([](FarEnd& f) { f.answer = FarEnd::Answer::Absent; }), "", R::Absent, "", std::nullopt,
         std::nullopt, "no: the call was not connected", CallEnding::Unreachable},
        {"not in the directory", farEnd([](FarEnd& f) { f.answer = FarEnd::Answer::NotFound; }), "", R::Absent, "",
         std::nullopt, std::nullopt, "no: the call was not connected", CallEnding::Unreachable},
        {"refused", farEnd([](FarEnd& f) { f.answer = FarEnd::Answer::Rejects; }), "", R::Absent, "", std::nullopt,
         std::nullopt, "no: the call was not connected", CallEnding::Rejected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Played p = play(c.far, c.expected);
        EXPECT_EQ(p.report.result, c.result) << p.report.detail;
        EXPECT_EQ(p.heard, c.heard);
        EXPECT_EQ(p.report.answerbackBefore, c.before);
        EXPECT_EQ(p.report.answerbackAfter, c.after);
        EXPECT_EQ(p.report.proof, c.proof);
        EXPECT_EQ(p.call.ending, c.ending);
        // The detail explains what went wrong, so it has to be empty for Delivered and filled for
        // the other results.
        EXPECT_EQ(p.report.result == R::Delivered, p.report.detail.empty()) << p.report.detail;
        std::vector<std::string> answerbacks;
        // The call record lists the answerbacks that came, in order and with repeats: two equal
        // ones for the right station, none for a busy one.
        for (const auto& ab : {c.before, c.after})
            if (ab) answerbacks.push_back(*ab);
        EXPECT_EQ(p.call.answerbacks, answerbacks);
    }
}

TEST(DeliveryProcedure, ReportsEveryStepInOrderWithItsTime) {
    const Played p = play(FarEnd{}, "OFFIC");
    std::vector<std::string> steps;
    for (const auto& s : p.report.steps) steps.push_back(s.what);
    EXPECT_EQ(steps, (std::vector<std::string>{"dialled OFFICE (number 12345)", "connected (i-Telex 0027)",
                                               "asked who-are-you", "answerback: 12345 OFFIC D",
                                               "sent the station's answerback", "sending the text (27 characters)",
                                               "the text's last code came back", "asked who-are-you again",
                                               "answerback: 12345 OFFIC D", "ended the call"}));
    // Steps taken at the same moment may carry the same time, so equal neighbours pass and only a
    // step back in time fails.
    for (std::size_t i = 1; i < p.report.steps.size(); ++i)
        EXPECT_LE(p.report.steps[i - 1].when, p.report.steps[i].when) << p.report.steps[i].what;
    EXPECT_EQ(p.report.start, testing::UTC_START);
    EXPECT_GT(p.report.end, p.report.start);
    // Made from the target's short name and number, not from the job's destination, which is the
    // lower-case "office".
    EXPECT_EQ(p.report.destination, "OFFICE (number 12345)");
    EXPECT_EQ(p.report.software, "i-Telex 0027");
    // Two who-are-you, the station's answerback (8 in the fake) and the 27 characters.
    EXPECT_EQ(p.report.codesSent, 2u + 8u + 27u);
    EXPECT_EQ(p.call.codesSent, p.report.codesSent);
    EXPECT_EQ(p.call.codesReceived, 2u * (2u + 13u));  // each answerback after its line ends
    EXPECT_EQ(p.call.number, std::optional<uint32_t>(12345));
    EXPECT_EQ(p.call.software, "i-Telex 0027");
    EXPECT_EQ(p.call.direction, CallDirection::Out);
}

// The second who-are-you waits for the echo of the text's last code, however long the text.
TEST(DeliveryProcedure, AsksAgainOnlyOnceTheTextCameBack) {
    // Records what the delivery orders and reacts to none of it, so the procedure moves on only
    // through the calls made below.
    struct Line final : CallControl {
        std::vector<std::string> asked;
        void dial(const DialTarget&) override { asked.push_back("dial"); }
        void askWhoAreYou() override { asked.push_back("who-are-you"); }
        void sendAnswerback() override { asked.push_back("answerback"); }
        void sendText(const std::string&) override { asked.push_back("text"); }
        void hangUp() override { asked.push_back("hang up"); }
        uint64_t codesSent() const override { return 0; }
        uint64_t codesReceived() const override { return 0; }
    } line;
    FakeClock clock;
    Delivery delivery(aJob(), line, clock);
    delivery.start();
    delivery.connected({"ZELTAR", false, "", 0});
    // The far end's answerback, after the line end that precedes it. No event marks its end, so
    // the clock goes 2 s on and tick() lets the delivery act on the pause.
    for (char32_t ch : std::u32string(U"\r\n12345 OFFIC D")) delivery.codeReceived(ch);
    clock.advanceTo(clock.now() + 2s);
    delivery.tick();
    const std::vector<std::string> sending{"dial", "who-are-you", "answerback", "text"};
    EXPECT_EQ(line.asked, sending);
    // The next test reads a limit of 162 s for the same text, so 120 s without an echo must
    // neither repeat the question nor end the call.
    clock.advanceTo(clock.now() + 2min);  // long, but within the text's time-out
    delivery.tick();
    EXPECT_EQ(line.asked, sending);
    delivery.textEchoed();
    EXPECT_EQ(line.asked.back(), "who-are-you");
    // Still open, because the second answerback has yet to come.
    EXPECT_FALSE(delivery.finished());
}

// A far end that never echoes, and one that never answers the dial, do not hold the station.
TEST(DeliveryProcedure, GivesUpAtItsTimeOuts) {
    // Takes each order without a reaction and counts the hang-ups: a time-out has to end the call
    // exactly once.
    struct Silent final : CallControl {
        int hangUps = 0;
        void dial(const DialTarget&) override {}
        void askWhoAreYou() override {}
        void sendAnswerback() override {}
        void sendText(const std::string&) override {}
        void hangUp() override { ++hangUps; }
        uint64_t codesSent() const override { return 0; }
        uint64_t codesReceived() const override { return 0; }
    };
    {
        Silent line;
        FakeClock clock;
        Delivery delivery(aJob(), line, clock);
        delivery.start();
        // Jumps to the moment the delivery itself names, so the test need not know how long a dial
        // may take. A tick at the deadline, not after it, has to be enough.
        clock.advanceTo(*delivery.deadline());
        delivery.tick();
        EXPECT_TRUE(delivery.finished());
        EXPECT_EQ(delivery.report().result, DeliveryResult::Absent);
        EXPECT_EQ(line.hangUps, 1);
    }
    {
        Silent line;
        FakeClock clock;
        Delivery delivery(aJob(), line, clock);
        delivery.start();
        delivery.connected({"", false, "", 0});
        for (char32_t ch : std::u32string(U"12345 OFFIC D")) delivery.codeReceived(ch);
        // Each turn jumps to the next time-out, up to the one for the missing echo. An unfinished
        // delivery must name a deadline; without one there would be no time to move to, so the
        // assertion stops the test instead of looping on.
        while (!delivery.finished()) {
            ASSERT_TRUE(delivery.deadline());
            clock.advanceTo(*delivery.deadline());
            delivery.tick();
        }
        // Failed, not NoAnswerback: the first answerback did come, and it is the text that was not
        // confirmed.
        EXPECT_EQ(delivery.report().result, DeliveryResult::Failed);
        EXPECT_EQ(delivery.report().detail, "the text's last code did not come back within 162 s");
        EXPECT_EQ(line.hangUps, 1);
    }
}

}  // namespace
}  // namespace host::calls
