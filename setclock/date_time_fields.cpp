/*
 * Steps and formats single fields by the limits and widths in FIELD_TABLE, and converts the set of
 * five from and to a packed DOS stamp. The functions keep no state. None of them checks the day
 * against the month when stepping or unpacking; that is left to DOS when the date is set.
 */
#include "setclock/date_time_fields.h"

#include <cstdio>

#include "platform/dos_calendar.h"

namespace setclock {

int16_t stepUp(FieldIndex field, int16_t value) {
    const FieldInfo& info = FIELD_TABLE[field];
    return value - 1 < info.minimum ? info.maximum : int16_t(value - 1);
}

int16_t stepDown(FieldIndex field, int16_t value) {
    const FieldInfo& info = FIELD_TABLE[field];
    // Only the upper limit is tested, so a year already beyond it, such as 2001, wraps to 1980,
    // while stepUp takes it to 2000.
    return value + 1 > info.maximum ? info.minimum : int16_t(value + 1);
}

std::string formatField(FieldIndex field, int16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, FIELD_TABLE[field].twoDigits ? "%02d" : "%d", value);
    return text;
}

std::string formatAll(const DateTimeFields& f) {
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%02d/%d %02d:%02d", f.value[DAY], f.value[MONTH], f.value[YEAR],
                  f.value[HOUR], f.value[MINUTE]);
    return text;
}

DateTimeFields fieldsFromStamp(platform::FileStamp stamp) {
    const platform::StampFields packed = platform::unpackStamp(stamp);
    DateTimeFields f;
    f.value[DAY] = int16_t(packed.day);
    f.value[MONTH] = int16_t(packed.month);
    f.value[YEAR] = int16_t(packed.year);
    f.value[HOUR] = int16_t(packed.hour);
    f.value[MINUTE] = int16_t(packed.minute);
    return f;
}

platform::FileStamp stampAfter(const DateTimeFields& f, uint16_t secondsBits) {
    int day = f.value[DAY], month = f.value[MONTH], year = f.value[YEAR];
    int hour = f.value[HOUR], minute = f.value[MINUTE] + 1;
    // Each carry is tried only when the smaller unit has overflowed. The year has no upper limit
    // here: 23:59 on 31/12/2000 gives 2001, one past the editor's maximum.
    if (minute > 59) {
        minute = 0;
        if (++hour > 23) {
            hour = 0;
            const int monthDays = platform::daysInMonth(year, month);
            if (++day > (monthDays ? monthDays : 31)) {  // a damaged stamp's month that is none: 31
                day = 1;
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
        }
    }
    return platform::packStamp({year, month, day, hour, minute, secondsBits});
}

}  // namespace setclock
