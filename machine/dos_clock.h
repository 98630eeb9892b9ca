// The DOS date and time: set from the boot clock, running on virtual time, with DOS's validity
// rules for setting (years 1980-2099, real month lengths with leap years, 24-hour times).
#pragma once
#include <cstdint>

#include "platform/dos.h"

namespace machine {

class DosClock {
public:
    // The clock reads `date`/`time` at virtual time `nowNs`.
    DosClock(platform::DosDate date, platform::DosTime time, uint64_t nowNs);

    platform::DosDate date(uint64_t nowNs) const;  // with the day of the week
    platform::DosTime time(uint64_t nowNs) const;  // hundredths as DOS shows them
    bool setDate(uint16_t year, uint8_t month, uint8_t day, uint64_t nowNs);  // false: refused, clock unchanged
    bool setTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths, uint64_t nowNs);

    static bool validDate(uint16_t year, uint8_t month, uint8_t day);
    static bool validTime(uint8_t hour, uint8_t minute, uint8_t second, uint8_t hundredths);

private:
    // Days since 1 January 1980 and nanoseconds since midnight at virtual time baseNs_.
    int64_t baseDay_ = 0;
    uint64_t baseNsOfDay_ = 0;
    uint64_t baseNs_ = 0;
};

}  // namespace machine
