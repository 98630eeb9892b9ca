// Time zones for tests of DOS stamps: a scoped TZ setting, and zones with summer time given as
// POSIX rules (so no zone database is needed).
#pragma once
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zonetest {

// Sets TZ for as long as it lives.
class ZoneForTest {
public:
    explicit ZoneForTest(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneForTest() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }
    ZoneForTest(const ZoneForTest&) = delete;
    ZoneForTest& operator=(const ZoneForTest&) = delete;

private:
    std::optional<std::string> saved_;
};

inline constexpr const char* BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";  // 26/03/2000 02:00-03:00 skipped, 29/10/2000 02:00-03:00 twice
inline constexpr const char* NEW_YORK_2000 = "EST5EDT,M4.1.0,M10.5.0";  // 02/04/2000 02:00-03:00 skipped, 29/10/2000 01:00-02:00 twice
inline constexpr const char* ADELAIDE = "ACST-9:30ACDT,M10.1.0,M4.1.0/3";  // half an hour off; 01/10/2000 02:00-03:00 skipped

// Summer time in both hemispheres, and none.
inline constexpr const char* ZONES[] = {"UTC0", BERLIN, NEW_YORK_2000, ADELAIDE};

}  // namespace zonetest
