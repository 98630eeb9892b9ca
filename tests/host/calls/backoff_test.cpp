/*
 * Checks the waits between attempts, which double up to a ceiling and fall back to the start after
 * a success or a call that lasted. No time passes: the waits are only asked for and compared. The
 * wording of waits and of refusals is checked as well.
 */
#include "host/calls/backoff.h"
#include "host/calls/refusal_words.h"

#include <gtest/gtest.h>

#include <vector>

namespace host::calls {
namespace {

using namespace std::chrono_literals;

// Uses up `tries` waits of `b`: next() steps on to the following wait, while peek() leaves it
// where it is.
std::vector<long> seconds(Backoff& b, int tries) {
    std::vector<long> out;
    for (int i = 0; i < tries; ++i) out.push_back(long(std::chrono::duration_cast<std::chrono::seconds>(b.next()).count()));
    return out;
}

TEST(RefusalBackoff, DoublesFromFifteenSecondsToTenMinutesAndStartsAgainOnSuccess) {
    Backoff b = refusalBackoff();
    EXPECT_EQ(seconds(b, 9), (std::vector<long>{15, 30, 60, 120, 240, 480, 600, 600, 600}));
    b.reset();
    EXPECT_EQ(b.peek(), 15s);
    EXPECT_EQ(seconds(b, 2), (std::vector<long>{15, 30}));
}

TEST(ReconnectPacer, WaitsASecondAfterACallAndBacksOffWhileCallsEndAtOnce) {
    ReconnectPacer pacer;
    std::vector<long> waits;
    for (int i = 0; i < 9; ++i)
        waits.push_back(long(std::chrono::duration_cast<std::chrono::seconds>(pacer.afterCall(200ms)).count()));
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_EQ(pacer.afterCall(ReconnectPacer::QUICK_CALL), 1s) << "a call that lasted is no storm";
    EXPECT_EQ(pacer.afterCall(10min), 1s) << "but even after it the wait is at least a second";
    // The lasting call before this one already took the first step of a new series, so a quick
    // call now gets 2 seconds, not 1.
    EXPECT_EQ(pacer.afterCall(0s), 2s);
}

TEST(Backoff, SaysItsWaitsInWords) {
    Backoff b = refusalBackoff();
    std::vector<std::string> words;
    for (int i = 0; i < 8; ++i) words.push_back(waitInWords(b.next()));
    EXPECT_EQ(words, (std::vector<std::string>{"15 seconds", "30 seconds", "1 minute", "2 minutes", "4 minutes", "8 minutes",
                                               "10 minutes", "10 minutes"}));
    EXPECT_EQ(waitInWords(1s), "1 second");
    // Not a whole number of minutes, so it stays in seconds; 1999 ms below is not cut down to one
    // second.
    EXPECT_EQ(waitInWords(90s), "90 seconds");
    EXPECT_EQ(waitInWords(1999ms), "2 seconds");
}

TEST(RefusalWords, SayWhatTheNetworksCodeMeans) {
    EXPECT_EQ(refusalReason("na"), "wrong PIN or number not registered (na)");
    // A code without a known meaning is quoted as it was received.
    EXPECT_EQ(refusalReason("server full"), "\"server full\"");
    EXPECT_EQ(refusalReason(""), "no reason given");
}

}  // namespace
}  // namespace host::calls
