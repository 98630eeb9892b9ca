/*
 * Checks the rules of the DOS clock and calendar with no machine running. A clock is built from a
 * date, a time of day and the virtual nanosecond at which they hold, and each reading or setting
 * names its own instant, so the tests jump a second or a year ahead without waiting. Settings are
 * validated first, and the value shown then advances in whole timer ticks from the instant of the
 * setting.
 */
#include "machine/dos_clock.h"
#include "platform/dos_calendar.h"

#include <gtest/gtest.h>

namespace {

using machine::DosClock;
constexpr uint64_t SECOND = 1'000'000'000;

TEST(DosClock, DateValidityAsDosJudgesIt) {
    struct Case {
        uint16_t year;
        uint8_t month, day;
        bool valid;
    };
    // The range is 1980 to 2099. Within it every fourth year is a leap year, since 2000 is one and
    // 2100 lies outside.
    const Case cases[] = {
        {1980, 1, 1, true},   {1979, 12, 31, false}, {2099, 12, 31, true}, {2100, 1, 1, false},
        {1990, 4, 30, true},  {1990, 4, 31, false},  {1990, 2, 28, true},  {1990, 2, 29, false},
        {1992, 2, 29, true},  {1992, 2, 30, false},  {2000, 2, 29, true},  {1996, 2, 29, true},
        {1990, 1, 31, true},  {1990, 6, 31, false},  {1990, 9, 31, false}, {1990, 11, 31, false},
        {1990, 12, 31, true}, {1990, 0, 1, false},   {1990, 13, 1, false}, {1990, 5, 0, false},
        {1990, 5, 32, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DosClock::validDate(c.year, c.month, c.day), c.valid) << c.year << "-" << int(c.month) << "-" << int(c.day);
    }
}

TEST(DosClock, TimeValidity) {
    EXPECT_TRUE(DosClock::validTime(0, 0, 0, 0));
    EXPECT_TRUE(DosClock::validTime(23, 59, 59, 99));
    EXPECT_FALSE(DosClock::validTime(24, 0, 0, 0));
    EXPECT_FALSE(DosClock::validTime(12, 60, 0, 0));
    EXPECT_FALSE(DosClock::validTime(12, 0, 60, 0));
    EXPECT_FALSE(DosClock::validTime(12, 0, 0, 100));
}

TEST(DosClock, RefusedSettingsLeaveTheClockAlone) {
    DosClock clock({1990, 3, 15}, {10, 0, 0, 0}, 0);
    EXPECT_FALSE(clock.setDate(1990, 2, 29, 0));
    EXPECT_FALSE(clock.setTime(12, 60, 0, 0, 0));
    // A refused call must not store part of its arguments: the day would read 29 and the hour 12
    // if it did.
    EXPECT_EQ(clock.date(0).day, 15);
    EXPECT_EQ(clock.time(0).hour, 10);
    EXPECT_TRUE(clock.setDate(1992, 2, 29, 0));
    EXPECT_EQ(clock.date(0).month, 2);
    EXPECT_EQ(clock.date(0).day, 29);
    EXPECT_EQ(clock.time(0).hour, 10);  // setting the date keeps the time
}

TEST(DosClock, DayOfWeek) {
    struct Case {
        uint16_t year;
        uint8_t month, day, dayOfWeek;
    };
    // Sunday counts as 0, so Tuesday 1 January 1980, the first date DOS accepts, gives 2.
    const Case cases[] = {{1980, 1, 1, 2}, {1992, 2, 29, 6}, {2000, 1, 1, 6}, {1990, 3, 15, 4}, {2024, 12, 25, 3}};
    for (const Case& c : cases) {
        DosClock clock({c.year, c.month, c.day}, {}, 0);
        EXPECT_EQ(clock.date(0).dayOfWeek, c.dayOfWeek) << c.year;
    }
}

TEST(DosClock, RunsOnVirtualTimeInTimerTicksAndRollsOverAtMidnight) {
    const uint64_t start = 5 * SECOND;  // the clock need not start at virtual time 0
    DosClock clock({1992, 2, 28}, {23, 59, 59, 50}, start);
    EXPECT_EQ(clock.time(start).hundredths, 50);
    // One tick is about 54.9 ms: 40 ms later the clock has not moved yet.
    EXPECT_EQ(clock.time(start + 40'000'000).hundredths, 50);
    // One tick has passed: 59.50 s plus 0.0549 s is 59.5549 s, cut to 55 hundredths.
    EXPECT_EQ(clock.time(start + 60'000'000).hundredths, 55);
    const auto next = clock.date(start + SECOND);
    EXPECT_EQ(next.month, 2);
    EXPECT_EQ(next.day, 29);  // 1992 is a leap year
    EXPECT_EQ(next.dayOfWeek, 6);
    EXPECT_EQ(clock.time(start + SECOND).hour, 0);
    EXPECT_EQ(clock.time(start + SECOND).second, 0);
    const auto later = clock.date(start + SECOND + 86'400 * SECOND);
    EXPECT_EQ(later.month, 3);
    EXPECT_EQ(later.day, 1);
    // A year on, the drift of the tick steps stays under one tick.
    const auto t = clock.time(start + 366ull * 86'400 * SECOND);
    // 366 days from 28 February 1992 lead to 28 February 1993, because 29 February 1992 lies
    // between. The time of day is therefore the starting one, less what the last unfinished tick
    // holds back.
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    EXPECT_EQ(t.second, 59);
    EXPECT_GE(t.hundredths, 45);
    EXPECT_EQ(clock.date(start + 366ull * 86'400 * SECOND).year, 1993);
}

TEST(DosClock, SetTimeTakesEffectFromThatInstant) {
    DosClock clock({1995, 12, 31}, {8, 0, 0, 0}, 0);
    EXPECT_TRUE(clock.setTime(23, 59, 59, 0, 100 * SECOND));
    EXPECT_EQ(clock.time(100 * SECOND).minute, 59);
    EXPECT_EQ(clock.date(102 * SECOND).year, 1996);
    EXPECT_EQ(clock.date(102 * SECOND).day, 1);
    // Ticks count from the setting at 100 s: 36 whole ones fit into 2 s and make 1.977 s, so the
    // clock shows 00:00:00.97 and the second is still 0.
    EXPECT_EQ(clock.time(102 * SECOND).second, 0);
}

TEST(DosClock, DaysInMonth) {
    EXPECT_EQ(platform::daysInMonth(1990, 2), 28);
    EXPECT_EQ(platform::daysInMonth(1992, 2), 29);
    EXPECT_EQ(platform::daysInMonth(2000, 2), 29);
    // 2100 divides by 100 but not by 400, so it has no leap day, unlike 2000.
    EXPECT_EQ(platform::daysInMonth(2100, 2), 28);
    EXPECT_EQ(platform::daysInMonth(1990, 4), 30);
    // A month outside 1 to 12 has 0 days, which leaves no day that could be valid in it.
    EXPECT_EQ(platform::daysInMonth(1990, 0), 0);
    EXPECT_EQ(platform::daysInMonth(1990, 13), 0);
}

}  // namespace
