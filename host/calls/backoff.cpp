/*
 * Puts a wait into words, rounded to the nearest second: 1500 ms gives "2 seconds", 90 s "90
 * seconds" and 120 s "2 minutes".
 */
#include "host/calls/backoff.h"

namespace host::calls {

std::string waitInWords(Backoff::Wait wait) {
    const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(wait + std::chrono::milliseconds(500)).count();
    auto unit = [](long long n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
    if (seconds >= 60 && seconds % 60 == 0) return unit(seconds / 60, "minute");
    return unit(seconds, "second");
}

}  // namespace host::calls
