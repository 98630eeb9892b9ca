// Stand-in for the DOS clock until machine/dos_clock.cpp is in the tree.
#include "machine/dos_clock.h"

namespace machine {
namespace {
// Derives the calendar date and time of day from virtual nanoseconds. Three base values work
// together: a day number counted from 1 January 1980, the nanoseconds into that day, and the
// virtual time at which both held. Reading adds the time elapsed since then; setting either the
// date or the time rewrites all three, so they describe the same instant. The elapsed time is an
// unsigned difference, so callers must not pass a time before the base.
constexpr uint64_t NS_PER_DAY = 86'400ull * 1'000'000'000ull;
bool leap(uint16_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// Counts from zero: 1 January 1980 is 0 and 1 March 1980 is 31 + 29 = 60.
int64_t dayNumber(uint16_t year, uint8_t month, uint8_t day) {
    int64_t d = 0;
    for (uint16_t y = 1980; y < year; ++y) d += leap(y) ? 366 : 365;
    for (uint8_t m = 1; m < month; ++m) d += DosClock::daysInMonth(year, m);
    return d + day - 1;
}
}  // namespace

uint8_t DosClock::daysInMonth(uint16_t year, uint8_t month) {
    static constexpr uint8_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // A length of 0 makes validDate refuse a bad month, since no day is both at least 1 and at
    // most 0.
    if (month < 1 || month > 12) return 0;
    return month == 2 && leap(year) ? 29 : DAYS[month - 1];
}
bool DosClock::validDate(uint16_t y, uint8_t m, uint8_t d) { return y >= 1980 && y <= 2099 && d >= 1 && d <= daysInMonth(y, m); }
bool DosClock::validTime(uint8_t h, uint8_t m, uint8_t s, uint8_t c) { return h < 24 && m < 60 && s < 60 && c < 100; }

DosClock::DosClock(platform::DosDate date, platform::DosTime time, uint64_t nowNs) : baseNs_(nowNs) {
    if (validDate(date.year, date.month, date.day)) baseDay_ = dayNumber(date.year, date.month, date.day);
    if (validTime(time.hour, time.minute, time.second, time.hundredths))
        baseNsOfDay_ = ((time.hour * 3600ull + time.minute * 60ull + time.second) * 100 + time.hundredths) * 10'000'000ull;
}

platform::DosDate DosClock::date(uint64_t nowNs) const {
    // Whole days carry over midnight: a base of 23:00 plus two hours gives 25 hours, so one day is
    // added.
    int64_t day = baseDay_ + int64_t((baseNsOfDay_ + (nowNs - baseNs_)) / NS_PER_DAY);
    platform::DosDate d;
    d.dayOfWeek = uint8_t((day + 2) % 7);  // 1 January 1980 was a Tuesday
    // Whole years come off first, then whole months: day 60 loses 31 and 29 and ends as 1 March.
    uint16_t y = 1980;
    while (day >= (leap(y) ? 366 : 365)) day -= leap(y++) ? 366 : 365;
    uint8_t m = 1;
    while (day >= daysInMonth(y, m)) day -= daysInMonth(y, m++);
    d.year = y;
    d.month = m;
    d.day = uint8_t(day + 1);
    return d;
}

platform::DosTime DosClock::time(uint64_t nowNs) const {
    uint64_t ns = (baseNsOfDay_ + (nowNs - baseNs_)) % NS_PER_DAY;
    uint64_t cs = ns / 10'000'000ull;
    return platform::DosTime{uint8_t(cs / 360000), uint8_t(cs / 6000 % 60), uint8_t(cs / 100 % 60), uint8_t(cs % 100)};
}

bool DosClock::setDate(uint16_t year, uint8_t month, uint8_t day, uint64_t nowNs) {
    if (!validDate(year, month, day)) return false;
    // Read before the base moves, so the clock keeps its time of day, cut to whole hundredths.
    platform::DosTime t = time(nowNs);
    baseDay_ = dayNumber(year, month, day);
    baseNsOfDay_ = ((t.hour * 3600ull + t.minute * 60ull + t.second) * 100 + t.hundredths) * 10'000'000ull;
    baseNs_ = nowNs;
    return true;
}

bool DosClock::setTime(uint8_t h, uint8_t m, uint8_t s, uint8_t c, uint64_t nowNs) {
    if (!validTime(h, m, s, c)) return false;
    // Days passed since the old base must be folded into baseDay_, or moving baseNs_ would lose
    // them.
    platform::DosDate d = date(nowNs);
    baseDay_ = dayNumber(d.year, d.month, d.day);
    baseNsOfDay_ = ((h * 3600ull + m * 60ull + s) * 100 + c) * 10'000'000ull;
    baseNs_ = nowNs;
    return true;
}
}  // namespace machine
