// DOS's calendar and its packed file date and time (function 57h, FileStamp in platform/dos.h),
// written once for the DOS clock, the file layer, the clock setter and the runner's --clock.
#pragma once
#include <cstdint>

#include "platform/dos.h"

namespace platform {

constexpr bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The days of `month` (1-12) in `year`; 0 for a month that is none.
constexpr int daysInMonth(int year, int month) {
    constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : DAYS[month - 1];
}

// A FileStamp's fields as they are packed: the year from 1980 (to 2107), seconds in 2-second steps.
struct StampFields {
    int year = 1980, month = 1, day = 1;
    int hour = 0, minute = 0, secondsBits = 0;  // secondsBits: seconds / 2, 0-29
};

constexpr StampFields unpackStamp(FileStamp stamp) {
    StampFields f;
    f.day = stamp.date & 0x1F;
    f.month = stamp.date >> 5 & 0x0F;
    f.year = (stamp.date >> 9) + 1980;
    f.secondsBits = stamp.time & 0x1F;
    f.minute = stamp.time >> 5 & 0x3F;
    f.hour = stamp.time >> 11;
    return f;
}

// Each field is cut to its bits, so a value out of range cannot spill into the next field.
constexpr FileStamp packStamp(const StampFields& f) {
    FileStamp stamp;
    stamp.date = uint16_t((f.day & 0x1F) | (f.month & 0x0F) << 5 | ((f.year - 1980) & 0x7F) << 9);
    stamp.time = uint16_t((f.secondsBits & 0x1F) | (f.minute & 0x3F) << 5 | (f.hour & 0x1F) << 11);
    return stamp;
}

}  // namespace platform
