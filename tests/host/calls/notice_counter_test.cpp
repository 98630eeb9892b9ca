/*
 * Checks how repeated notices are thinned out. The first notice of a kind is returned at once;
 * repeats within the following minute are held and counted, then released as one line by whichever
 * comes first after that minute, the next offer() of the kind or a tick(). Times are passed in by
 * the caller, so minutes are simulated without waiting.
 */
#include "host/calls/notice_counter.h"

#include <gtest/gtest.h>

namespace host::calls {
namespace {

using namespace std::chrono_literals;
using Clock = NoticeCounter::Clock;

class NoticeCounting : public ::testing::Test {
protected:
    NoticeCounter counter;
    Clock::time_point t0 = Clock::time_point{} + 1000h;
};

TEST_F(NoticeCounting, AStormCostsOneLineAMinute) {
    std::vector<std::string> printed;
    auto offer = [&](Clock::time_point when) {
        if (auto text = counter.offer("relay closed the link", when)) printed.push_back(*text);
        for (auto& t : counter.tick(when)) printed.push_back(t);
    };
    // 1500 offers, from 0 to 149.9 s. The first prints; those from 0.1 to 60.0 s make 600, those
    // from 60.1 to 120.0 s another 600, and the 299 after that are still held when the loop ends.
    for (int ms = 0; ms < 150'000; ms += 100) offer(t0 + std::chrono::milliseconds(ms));  // ten a second
    EXPECT_EQ(printed, (std::vector<std::string>{
                           "relay closed the link",
                           "relay closed the link (600 times in the last minute)",
                           "relay closed the link (600 times in the last minute)",
                       }));
    // The storm stops: what was held still goes out once its minute is over, then nothing.
    printed.clear();
    for (auto& t : counter.tick(t0 + 180s)) printed.push_back(t);
    EXPECT_EQ(printed, (std::vector<std::string>{"relay closed the link (299 times in the last minute)"}));
    EXPECT_TRUE(counter.tick(t0 + 240s).empty());
    EXPECT_TRUE(counter.tick(t0 + 300s).empty());
    EXPECT_EQ(counter.offer("relay closed the link", t0 + 301s), "relay closed the link") << "quiet again: at once";
}

TEST_F(NoticeCounting, KindsCountApartAndAKeyGroupsTextsThatDifferInADetail) {
    EXPECT_EQ(counter.offer("a", t0), "a");
    EXPECT_EQ(counter.offer("b", t0 + 1s), "b");
    EXPECT_EQ(counter.offer("a", t0 + 2s), std::nullopt);
    EXPECT_EQ(counter.offer("call", "call from 127.0.0.1:40001", t0), "call from 127.0.0.1:40001");
    EXPECT_EQ(counter.offer("call", "call from 127.0.0.1:40002", t0 + 5s), std::nullopt);
    EXPECT_EQ(counter.offer("call", "call from 127.0.0.1:40003", t0 + 6s), std::nullopt);
    // The minute since the first call is over, so this offer prints with the newest text. The
    // count of 3 takes in the two held ones and this one.
    EXPECT_EQ(counter.offer("call", "call from 127.0.0.1:40004", t0 + 61s),
              "call from 127.0.0.1:40004 (3 times in the last minute)");
    const auto ticked = counter.tick(t0 + 61s);
    EXPECT_EQ(ticked, (std::vector<std::string>{"a"})) << "one held a goes out as it is; b came once: nothing held";
}

TEST_F(NoticeCounting, RemembersABoundedNumberOfKinds) {
    for (std::size_t i = 0; i < NoticeCounter::MAX_KINDS * 4; ++i)
        EXPECT_TRUE(counter.offer("notice " + std::to_string(i), t0 + std::chrono::milliseconds(i)));
    // Only a second after its first appearance, so a remembered kind would be held back. Printing
    // at once shows that its entry made way for newer kinds.
    EXPECT_EQ(counter.offer("notice 0", t0 + 1s), "notice 0") << "the oldest kinds were forgotten";
}

}  // namespace
}  // namespace host::calls
