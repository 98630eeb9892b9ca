// The DOS clock: a date and a time of day fixed at one virtual instant, read forward from there.
#include "machine/dos_clock.h"

#include "machine/system_timer.h"
#include "platform/dos_calendar.h"

namespace machine {
namespace {

constexpr uint64_t NS_PER_DAY = 86'400 * NS_PER_SECOND;
constexpr uint8_t TUESDAY = 2;                     // 1 January 1980

uint32_t daysInYear(uint32_t year) { return platform::isLeapYear(int(year)) ? 366 : 365; }

int64_t daysSince1980(uint16_t year, uint8_t month, uint8_t day) {
    int64_t days = 0;
    for (uint32_t y = 1980; y < year; ++y) days += daysInYear(y);
    for (uint8_t m = 1; m < month; ++m) days += platform::daysInMonth(year, m);
    return days + day - 1;
}

platform::DosDate dateOfDay(int64_t days) {
    platform::DosDate date;
    date.dayOfWeek = static_cast<uint8_t>((TUESDAY + days) % 7);
    uint32_t year = 1980;
    while (days >= daysInYear(year)) days -= daysInYear(year++);
    uint8_t month = 1;
    while (days >= platform::daysInMonth(int(year), month)) {
        days -= platform::daysInMonth(int(year), month);
        ++month;
    }
    date.year = static_cast<uint16_t>(year);
    date.month = month;
    date.day = static_cast<uint8_t>(days + 1);
    return date;
}

uint64_t nsOfTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    return ((hour * 3600ull + minute * 60ull + second) * 100 + hundredths) * (NS_PER_SECOND / 100);
}

}  // namespace

DosClock::DosClock(platform::DosDate date, platform::DosTime time, uint64_t nowNs) : baseNs_(nowNs) {
    // A boot value DOS would not take starts the clock at 1 January 1980, 00:00.
    if (validDate(date.year, date.month, date.day)) baseDay_ = daysSince1980(date.year, date.month, date.day);
    if (validTime(time.hour, time.minute, time.second, time.hundredths))
        baseNsOfDay_ = nsOfTime(time.hour, time.minute, time.second, time.hundredths);
}

namespace {

// Days and nanoseconds since the base; a time before the base reads as the base.
struct Reading {
    int64_t day;
    uint64_t nsOfDay;
};

// DOS counts the time of day in timer ticks, so the clock moves on in steps of one tick from
// the value it was set to.
Reading readAt(int64_t baseDay, uint64_t baseNsOfDay, uint64_t baseNs, uint64_t nowNs) {
    const uint64_t elapsed = nowNs > baseNs ? nowNs - baseNs : 0;
    const uint64_t total = baseNsOfDay + tickTime(ticksIn(elapsed));
    return {baseDay + static_cast<int64_t>(total / NS_PER_DAY), total % NS_PER_DAY};
}

}  // namespace

platform::DosDate DosClock::date(uint64_t nowNs) const {
    return dateOfDay(readAt(baseDay_, baseNsOfDay_, baseNs_, nowNs).day);
}

platform::DosTime DosClock::time(uint64_t nowNs) const {
    const uint64_t hundredths = readAt(baseDay_, baseNsOfDay_, baseNs_, nowNs).nsOfDay / (NS_PER_SECOND / 100);
    platform::DosTime t;
    t.hundredths = static_cast<uint8_t>(hundredths % 100);
    t.second = static_cast<uint8_t>(hundredths / 100 % 60);
    t.minute = static_cast<uint8_t>(hundredths / 6000 % 60);
    t.hour = static_cast<uint8_t>(hundredths / 360000);
    return t;
}

bool DosClock::setDate(uint16_t year, uint8_t month, uint8_t day, uint64_t nowNs) {
    if (!validDate(year, month, day)) return false;
    const Reading now = readAt(baseDay_, baseNsOfDay_, baseNs_, nowNs);
    baseDay_ = daysSince1980(year, month, day);
    baseNsOfDay_ = now.nsOfDay;
    baseNs_ = nowNs;
    return true;
}

bool DosClock::setTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths, uint64_t nowNs) {
    if (!validTime(hour, minute, second, hundredths)) return false;
    const Reading now = readAt(baseDay_, baseNsOfDay_, baseNs_, nowNs);
    baseDay_ = now.day;
    baseNsOfDay_ = nsOfTime(hour, minute, second, hundredths);
    baseNs_ = nowNs;
    return true;
}

bool DosClock::validDate(uint16_t year, uint8_t month, uint8_t day) {
    return year >= 1980 && year <= 2099 && day >= 1 && day <= platform::daysInMonth(year, month);
}

bool DosClock::validTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths) {
    return hour < 24 && minute < 60 && second < 60 && hundredths < 100;
}

}  // namespace machine
