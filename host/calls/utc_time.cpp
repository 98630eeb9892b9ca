#include "host/calls/utc_time.h"

#include <cstdio>
#include <ctime>

namespace host::calls {
namespace {

std::string formatted(std::chrono::system_clock::time_point when, const char* format) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm parts{};
    if (!::gmtime_r(&t, &parts)) return "?";
    char text[32];
    std::snprintf(text, sizeof text, format, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                  parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace

std::string isoUtc(std::chrono::system_clock::time_point when) {
    return formatted(when, "%04d-%02d-%02dT%02d:%02d:%02dZ");
}

std::string compactUtc(std::chrono::system_clock::time_point when) {
    return formatted(when, "%04d%02d%02dT%02d%02d%02dZ");
}

}  // namespace host::calls
