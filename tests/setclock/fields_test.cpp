// The clock setter's field arithmetic, its texts and the stamp it keeps.
#include <gtest/gtest.h>

#include "setclock/date_time_fields.h"
#include "setclock/prompt.h"

namespace {

using namespace setclock;

// A starting value and what one step up and one step down make of it.
struct Step {
    FieldIndex field;
    int16_t from, up, down;
};

TEST(Fields, UpAndDownWrapAtTheLimits) {
    // Up lowers the value and down raises it: month 1 goes up to 12 and down to 2. The day wraps
    // at 31 whatever the month. 2001 lies above the years on offer, so up brings it to 2000 and
    // down to 1980.
    const Step steps[] = {
        {DAY, 1, 31, 2},        {DAY, 31, 30, 1},       {MONTH, 1, 12, 2},   {MONTH, 12, 11, 1},
        {YEAR, 1980, 2000, 1981}, {YEAR, 2000, 1999, 1980}, {YEAR, 2001, 2000, 1980},
        {HOUR, 0, 23, 1},       {HOUR, 23, 22, 0},      {MINUTE, 0, 59, 1},  {MINUTE, 59, 58, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(stepUp(s.field, s.from), s.up) << "field " << s.field << " from " << s.from;
        EXPECT_EQ(stepDown(s.field, s.from), s.down) << "field " << s.field << " from " << s.from;
    }
}

TEST(Fields, Formats) {
    DateTimeFields f;
    f.value = {5, 3, 1991, 7, 4};
    EXPECT_EQ(formatAll(f), "05/03/1991 07:04");
    EXPECT_EQ(formatField(YEAR, 2001), "2001");
    EXPECT_EQ(formatField(MINUTE, 9), "09");
    // Each field's column offset lands on its digits in the full text.
    std::string all = formatAll(f);
    // The five values differ, so an offset that points at another field's digits fails.
    for (int i = 0; i < FIELD_COUNT; ++i) {
        std::string one = formatField(FieldIndex(i), f.value[std::size_t(i)]);
        EXPECT_EQ(all.substr(FIELD_TABLE[std::size_t(i)].columnOffset, one.size()), one);
    }
}

// Packs a stamp as DOS keeps it with a file. The seconds are in units of two; 12:35 with 7 units
// gives 7 + 35 * 32 + 12 * 2048 = 25703.
platform::FileStamp stamp(int day, int month, int year, int hour, int minute, int seconds2) {
    return {uint16_t(seconds2 | minute << 5 | hour << 11), uint16_t(day | month << 5 | (year - 1980) << 9)};
}

TEST(Stamp, KeepsTheMinuteAfterTheSetting) {
    struct Case {
        std::array<int16_t, 5> set;
        platform::FileStamp kept;
    };
    // The added minute carries through hour, day, month and year. 28 February leads to the 29th in
    // 1992, a leap year, but to 1 March in 1990. The 7 passes through unchanged.
    const Case cases[] = {
        {{14, 6, 1991, 12, 34}, stamp(14, 6, 1991, 12, 35, 7)},
        {{14, 6, 1991, 12, 59}, stamp(14, 6, 1991, 13, 0, 7)},
        {{30, 4, 1991, 23, 59}, stamp(1, 5, 1991, 0, 0, 7)},
        {{28, 2, 1992, 23, 59}, stamp(29, 2, 1992, 0, 0, 7)},
        {{28, 2, 1990, 23, 59}, stamp(1, 3, 1990, 0, 0, 7)},
        {{31, 12, 1999, 23, 59}, stamp(1, 1, 2000, 0, 0, 7)},
    };
    for (const Case& c : cases) {
        DateTimeFields f;
        f.value = c.set;
        platform::FileStamp s = stampAfter(f, 7);
        EXPECT_EQ(s.date, c.kept.date) << formatAll(f);
        EXPECT_EQ(s.time, c.kept.time) << formatAll(f);
    }
}

TEST(Stamp, FieldsComeBackFromTheStamp) {
    // No minute is taken off again, and the seconds are dropped.
    DateTimeFields f = fieldsFromStamp(stamp(9, 11, 1995, 21, 45, 3));
    EXPECT_EQ(formatAll(f), "09/11/1995 21:45");
}

TEST(Prompt, IsEightyOneCp866Bytes) {
    std::string prompt = PROMPT.str();
    EXPECT_EQ(prompt.size(), 81u);
    EXPECT_EQ(prompt.substr(0, 4), "\x93\xE1\xE2\xA0");  // Уста
    // The second screen line starts at byte 34, which leaves 47 bytes on it before the date.
    EXPECT_EQ(prompt.substr(34, 21), "( \xA8\xE1\xAF\xAE\xAB\xEC\xA7\xE3\xA9\xE2\xA5 \x18 \x19 \x1A \x1B");
    EXPECT_EQ(prompt.substr(prompt.size() - 10), "\"\x82\x82\x8E\x84\"    ");
}

}  // namespace
