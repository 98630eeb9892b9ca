// How a DOS file's date and time are kept as the host file's modification time.
//
// A DOS stamp is a wall time with no zone. It is kept as that wall time in UTC: the stamp
// 26/03/2000 02:15 is the host time 2000-03-26T02:15:00Z, whatever TZ says. Read through local
// time instead, a stamp would not come back in a zone with summer time: the hour skipped in
// spring has no host time at all, and the host time of a stamp would move with TZ. On the host
// (`ls -l`) a stamp therefore shows as its wall time shifted by the zone's offset from UTC;
// `TZ=UTC ls -l` shows it as DOS does.
#pragma once
#include <ctime>
#include <filesystem>

#include "platform/dos.h"

namespace dosfs {

// The stamp of a host time; times before 1980 read as 1 January 1980 00:00:00 and times after
// 2107 as 31 December 2107 23:59:58, the ends of what a stamp can hold.
platform::FileStamp stampOfHostTime(std::time_t t);
// The host time of a stamp. Fields out of their range carry over, since a host time has no place
// for them: minute 60 is the next hour's minute 0, day 0 the last day of the month before.
std::time_t hostTimeOfStamp(platform::FileStamp stamp);

// A stamp from its fields (year 1980 to 2107, the rest in their ranges; seconds are kept to
// two, as DOS keeps them).
platform::FileStamp makeStamp(int year, int month, int day, int hour, int minute, int second);

// Sets a host file's stamp by its path, as DOS's function 5701h does through a handle; false
// with errno set when the host refuses.
bool stampHostFile(const std::filesystem::path& file, platform::FileStamp stamp);

}  // namespace dosfs
