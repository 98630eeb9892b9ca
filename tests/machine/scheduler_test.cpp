// The virtual clock's scheduled calls and the timers that call them off.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "machine/scheduler.h"

namespace {

TEST(Scheduler, CallsRunByTimeThenInTheOrderScheduledAndACancelledOneNever) {
    machine::Scheduler clock;
    std::string ran;
    // Scheduled first but due last: the time outranks the order of scheduling.
    clock.at(20, [&] { ran += 'c'; });
    machine::Timer first = clock.schedule(10, [&] { ran += 'a'; });
    machine::Timer dropped = clock.schedule(10, [&] { ran += 'x'; });
    clock.at(10, [&] { ran += 'b'; });
    EXPECT_TRUE(dropped.pending());
    dropped.cancel();
    EXPECT_FALSE(dropped.pending());
    {
        // The timer's destructor calls 'y' off at the closing brace, while the clock still stands
        // before 15.
        machine::Timer goesOutOfScope = clock.schedule(15, [&] { ran += 'y'; });
    }
    clock.advanceTo(30);
    clock.runDue();
    EXPECT_EQ(ran, "abc");
    EXPECT_FALSE(first.pending());  // it has run
    EXPECT_FALSE(clock.nextEventTime().has_value());
}

TEST(Scheduler, ATimerReplacedOrMovedCallsOffOnlyWhatItHolds) {
    machine::Scheduler clock;
    std::string ran;
    machine::Timer t = clock.schedule(10, [&] { ran += 'a'; });
    t = clock.schedule(10, [&] { ran += 'b'; });  // the first call is off
    machine::Timer moved = std::move(t);
    t.cancel();  // holds nothing now
    EXPECT_TRUE(moved.pending());
    clock.advanceTo(10);
    clock.runDue();
    EXPECT_EQ(ran, "b");
}

TEST(Scheduler, ACallMayDropItsOwnTimerAndScheduleItsSuccessorThroughIt) {
    machine::Scheduler clock;
    int runs = 0;
    machine::Timer t;
    std::function<void()> again = [&] {
        EXPECT_FALSE(t.pending());  // running, so no longer pending
        // The calls fall due at 5, 10 and 15 (5 * 2 after the first run, 5 * 3 after the second).
        // The clock already stands at 100, so one runDue must also run what is scheduled while it
        // works, and the assignment replaces a timer whose own call is still running.
        if (++runs < 3) t = clock.schedule(5 * uint64_t(runs + 1), again);
    };
    t = clock.schedule(5, again);
    clock.advanceTo(100);
    clock.runDue();
    EXPECT_EQ(runs, 3);
}

TEST(Scheduler, ATimerThatOutlivesItsClockCancelsNothing) {
    // Declared outside the block, so it outlives the clock and must not reach into it afterwards.
    machine::Timer t;
    {
        machine::Scheduler clock;
        t = clock.schedule(10, [] {});
    }
    EXPECT_FALSE(t.pending());
    t.cancel();
}

}  // namespace
