#include "setclock/date_time_fields.h"

#include <cstdio>

namespace setclock {

int16_t stepUp(FieldIndex field, int16_t value) {
    const FieldInfo& info = FIELD_TABLE[field];
    return value - 1 < info.minimum ? info.maximum : int16_t(value - 1);
}

int16_t stepDown(FieldIndex field, int16_t value) {
    const FieldInfo& info = FIELD_TABLE[field];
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
    DateTimeFields f;
    f.value[DAY] = int16_t(stamp.date & 0x1F);
    f.value[MONTH] = int16_t(stamp.date >> 5 & 0x0F);
    f.value[YEAR] = int16_t((stamp.date >> 9) + 1980);
    f.value[HOUR] = int16_t(stamp.time >> 11);
    f.value[MINUTE] = int16_t(stamp.time >> 5 & 0x3F);
    return f;
}

namespace {

int daysInMonth(int year, int month) {
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

}  // namespace

platform::FileStamp stampAfter(const DateTimeFields& f, uint16_t secondsBits) {
    int day = f.value[DAY], month = f.value[MONTH], year = f.value[YEAR];
    int hour = f.value[HOUR], minute = f.value[MINUTE] + 1;
    if (minute > 59) {
        minute = 0;
        if (++hour > 23) {
            hour = 0;
            if (++day > daysInMonth(year, month)) {
                day = 1;
                if (++month > 12) {
                    month = 1;
                    ++year;
                }
            }
        }
    }
    platform::FileStamp stamp;
    stamp.date = uint16_t((day & 0x1F) | (month & 0x0F) << 5 | ((year - 1980) & 0x7F) << 9);
    stamp.time = uint16_t((secondsBits & 0x1F) | (minute & 0x3F) << 5 | (hour & 0x1F) << 11);
    return stamp;
}

}  // namespace setclock
