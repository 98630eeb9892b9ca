// The five fields the clock setter edits, their limits and formats, and the packed DOS file
// stamp that keeps the last setting between runs.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "platform/dos.h"

namespace setclock {

enum FieldIndex { DAY = 0, MONTH = 1, YEAR = 2, HOUR = 3, MINUTE = 4, FIELD_COUNT = 5 };

struct DateTimeFields {
    std::array<int16_t, FIELD_COUNT> value{};  // day, month, year, hour, minute
};

struct FieldInfo {
    uint8_t columnOffset;  // from the first column of the date
    int16_t minimum, maximum;
    bool twoDigits;        // "%02d"; otherwise "%d"
};

inline constexpr std::array<FieldInfo, FIELD_COUNT> FIELD_TABLE = {{
    {0, 1, 31, true},
    {3, 1, 12, true},
    {6, 1980, 2000, false},
    {11, 0, 23, true},
    {14, 0, 59, true},
}};

// Up counts down and Down counts up, each wrapping at the field's limits.
int16_t stepUp(FieldIndex field, int16_t value);
int16_t stepDown(FieldIndex field, int16_t value);

std::string formatField(FieldIndex field, int16_t value);
std::string formatAll(const DateTimeFields& f);  // "dd/mm/yyyy hh:mm"

// Fields from a stamp as it is stored (nothing checked: DOS judges them when they are set).
DateTimeFields fieldsFromStamp(platform::FileStamp stamp);

// The stamp written after a setting: one minute after the time that was set, so the clock the
// next start sets from it is not behind; a set minute of 59 carries into the hour and the
// date (23:59 on 31/12/1999 keeps 00:00 on 01/01/2000). `secondsBits` are the stamp's bits 0-4.
platform::FileStamp stampAfter(const DateTimeFields& f, uint16_t secondsBits);

}  // namespace setclock
