// The simulated line's timing: the echo complete as the adapter finishes sending, far-end codes a
// character time after they start, one code at a time on the line.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "host/lines/line_text.h"
#include "host/lines/sim_line.h"
#include "tests/host/fake_edge.h"

namespace {

constexpr uint64_t MS = 1'000'000;

struct Arrival {
    uint64_t ns;
    uint8_t code;
    bool operator==(const Arrival&) const = default;
};
using Arrivals = std::vector<Arrival>;

// The simulated line and its far end.
struct Sim {
    explicit Sim(host::lines::SimLineOptions options = {})
        : opened(host::lines::makeSimLine(options)), line(*opened.line), farEnd(*opened.farEnd) {}
    host::lines::OpenedLine opened;
    host::lines::LineDriver& line;
    host::lines::FarEnd& farEnd;
};

// Each code that reached the adapter, with its time.
Arrivals arrivals(const test::FakeEdge& edge) {
    Arrivals out;
    for (std::size_t i = 0; i < edge.received.size(); ++i) out.push_back({edge.receivedAt[i], edge.received[i]});
    return out;
}

TEST(SimLine, TheEchoIsCompleteWhenTheAdapterHasSentTheCode) {
    // transmit() comes when the code's last stop bit has left, one character time after the
    // station wrote it: on a teleprinter loop its own receiver has the code at that moment.
    test::FakeEdge context;
    Sim sim;
    auto& line = sim.line;
    line.attach(context);
    EXPECT_EQ(line.characterNs(), 160 * MS);  // 50 baud: start, 5 data and 2 stop bits
    context.runUntil(1000 * MS);
    line.transmit(0x05);
    context.runUntil(1160 * MS);
    line.transmit(0x3F);  // only the low five bits travel
    context.runUntil(5000 * MS);
    EXPECT_EQ(arrivals(context), (Arrivals{{1000 * MS, 0x05}, {1160 * MS, 0x1F}}));
}

TEST(SimLine, CharacterTimeFollowsTheProgrammedSpeed) {
    test::FakeEdge context;
    Sim sim;
    auto& line = sim.line;
    line.attach(context);
    line.configure({100, 5, machine::LineFrame::Parity::None, 1.5});  // 7.5 bits at 100 baud
    EXPECT_EQ(line.characterNs(), 75 * MS);
    line.configure({0, 5, machine::LineFrame::Parity::None, 2});  // not programmed yet: the speed stays
    EXPECT_EQ(line.characterNs(), 75 * MS);
    sim.farEnd.sendFromFarEnd({1}, 0);
    context.runUntil(1000 * MS);
    EXPECT_EQ(arrivals(context), (Arrivals{{75 * MS, 1}}));
}

TEST(SimLine, TheStationsCodeHoldsTheLineAndItsEchoComesInItsTime) {
    // The station writes its code while the far end's codes are on their way: the echo comes one
    // character time after the write, and the far-end code that would have landed meanwhile
    // lands after it, then the rest one character time apart.
    test::FakeEdge context;
    Sim sim;
    auto& line = sim.line;
    line.attach(context);
    sim.farEnd.sendFromFarEnd({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 100 * MS);  // 1 at 260, 2 would land at 420
    context.runUntil(300 * MS);
    line.transmitStarted(20);
    context.runUntil(460 * MS);
    line.transmit(20);
    context.runUntil(800 * MS);
    line.transmitStarted(21);  // again, while 4 is on its way (due at 940)
    context.runUntil(960 * MS);
    line.transmit(21);
    context.runUntil(5000 * MS);
    EXPECT_EQ(arrivals(context), (Arrivals{{260 * MS, 1},
                                          {460 * MS, 20},
                                          {620 * MS, 2},
                                          {780 * MS, 3},
                                          {960 * MS, 21},
                                          {1120 * MS, 4},
                                          {1280 * MS, 5},
                                          {1440 * MS, 6},
                                          {1600 * MS, 7},
                                          {1760 * MS, 8},
                                          {1920 * MS, 9},
                                          {2080 * MS, 10}}));
    sim.farEnd.sendFromFarEnd({11}, 0);  // in the past: sent now
    context.runUntil(6000 * MS);
    EXPECT_EQ(arrivals(context).back(), (Arrival{5160 * MS, 11}));
}

TEST(SimLine, EchoesOfCodesSentBackToBackQueueOneAtATime) {
    // A code the adapter reports sent with no start seen before (a line driven by hand) still
    // comes back no sooner than one character time after the code before it.
    test::FakeEdge context;
    Sim sim;
    auto& line = sim.line;
    line.attach(context);
    context.runUntil(300 * MS);
    line.transmit(9);
    context.runUntil(400 * MS);
    line.transmit(10);
    context.runUntil(1000 * MS);
    EXPECT_EQ(arrivals(context), (Arrivals{{300 * MS, 9}, {460 * MS, 10}}));
}

TEST(SimLine, TrafficGivenBeforeAttachWaitsForTheAdapter) {
    test::FakeEdge context;
    Sim sim;
    auto& line = sim.line;
    sim.farEnd.sendFromFarEnd({7}, 50 * MS);
    line.transmit(8);  // no adapter yet: nothing to echo to
    line.attach(context);
    context.runUntil(1000 * MS);
    EXPECT_EQ(arrivals(context), (Arrivals{{210 * MS, 7}}));
}

TEST(SimLine, GreetingPlaysOnlyWhenAsked) {
    test::FakeEdge quiet;
    Sim quietSim;
    auto& silent = quietSim.line;
    silent.attach(quiet);
    quiet.runUntil(600'000 * MS);
    EXPECT_TRUE(quiet.received.empty());

    std::string error;
    auto greeting = host::lines::lineCodesForText(host::lines::farEndGreeting(), error);
    ASSERT_TRUE(greeting) << error;
    test::FakeEdge context;
    host::lines::SimLineOptions options;
    options.playGreeting = true;
    options.greetingFirstNs = 2000 * MS;
    options.greetingEveryNs = 60'000 * MS;
    Sim sim(options);
    auto& line = sim.line;
    line.attach(context);
    context.runUntil(2000 * MS + greeting->size() * 160 * MS);
    ASSERT_EQ(context.received.size(), greeting->size());
    EXPECT_EQ(context.receivedAt.front(), 2160 * MS);
    context.runUntil(62'000 * MS + greeting->size() * 160 * MS);
    EXPECT_EQ(context.received.size(), 2 * greeting->size());
}

TEST(LineText, EncodesWithShiftsAndLineEnds) {
    std::string error;
    // The first character always brings its shift: the far end's register starts unset.
    auto codes = host::lines::lineCodesForText("A1\n", error);
    ASSERT_TRUE(codes) << error;
    ASSERT_GE(codes->size(), 6u);
    EXPECT_EQ((*codes)[0], 31);  // Latin letters
    EXPECT_EQ((*codes)[2], 27);  // figures
    auto cyrillic = host::lines::lineCodesForText("Я", error);
    ASSERT_TRUE(cyrillic) << error;
    EXPECT_EQ((*cyrillic)[0], 0);
    EXPECT_EQ(cyrillic->size(), 2u);
}

TEST(LineText, RefusesWhatTheLineCannotCarry) {
    for (const char* text : {"€", "☺", "a\x01"}) {
        std::string error;
        EXPECT_FALSE(host::lines::lineCodesForText(text, error)) << text;
        EXPECT_NE(error.find("cannot be sent"), std::string::npos) << error;
    }
}

}  // namespace
