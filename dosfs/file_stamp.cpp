/*
 * Converts between packed DOS stamps and host seconds, going through broken-down UTC time both
 * ways, and writes a stamp to a file as its modification time.
 */
#include "dosfs/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "platform/dos_calendar.h"

namespace dosfs {

platform::FileStamp makeStamp(int year, int month, int day, int hour, int minute, int second) {
    // Odd seconds are lost: 59 is stored as 29 and reads back as 58.
    return platform::packStamp({year, month, day, hour, minute, second / 2});
}

platform::FileStamp stampOfHostTime(std::time_t t) {
    std::tm tm{};
    // The conversion fails when the year does not fit in tm_year, so the sign of t tells which end
    // to clamp to.
    if (!gmtime_r(&t, &tm)) return t < 0 ? makeStamp(1980, 1, 1, 0, 0, 0) : makeStamp(2107, 12, 31, 23, 59, 58);
    const int year = tm.tm_year + 1900;
    if (year < 1980) return makeStamp(1980, 1, 1, 0, 0, 0);
    if (year > 2107) return makeStamp(2107, 12, 31, 23, 59, 58);
    const int second = std::min(tm.tm_sec, 59);  // a leap second counts as 59
    return makeStamp(year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, second);
}

std::time_t hostTimeOfStamp(platform::FileStamp stamp) {
    const platform::StampFields f = platform::unpackStamp(stamp);
    std::tm tm{};
    tm.tm_sec = f.secondsBits * 2;
    tm.tm_min = f.minute;
    tm.tm_hour = f.hour;
    tm.tm_mday = f.day;
    tm.tm_mon = f.month - 1;
    tm.tm_year = f.year - 1900;
    return timegm(&tm);
}

bool stampHostFile(const std::filesystem::path& file, platform::FileStamp stamp) {
    // UTIME_OMIT leaves the access time as it was; a link is stamped itself, not its target.
    const timespec times[2] = {{0, UTIME_OMIT}, {hostTimeOfStamp(stamp), 0}};
    return utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace dosfs
