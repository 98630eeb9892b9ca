/*
 * Limits repeated notices by keeping, for each kind, the time its window began, the number held
 * since and the latest text. offer() decides on each notice as it comes, and tick() releases what
 * was held once the window is over, so the caller must call it from time to time or the last held
 * notices wait for the next of their kind.
 */
#include "host/calls/notice_counter.h"

#include <algorithm>

namespace host::calls {

std::string NoticeCounter::counted(const std::string& text, std::size_t times) {
    return text + " (" + std::to_string(times) + " times in the last minute)";
}

std::optional<std::string> NoticeCounter::offer(std::string_view kind, std::string text, Clock::time_point now) {
    auto found = kinds_.find(kind);
    if (found == kinds_.end()) {
        if (kinds_.size() >= MAX_KINDS) forgetOldest();
        kinds_.emplace(std::string(kind), Kind{now, 0, text});
        return text;
    }
    Kind& k = found->second;
    if (now - k.windowStart < WINDOW) {
        ++k.held;
        k.latest = std::move(text);
        return std::nullopt;
    }
    const std::size_t held = k.held;
    k = Kind{now, 0, text};
    // The notice at hand counts too: printed at 0 s, held at 10 s and 20 s, the one at 65 s says 3
    // times. tick() has no new notice and would say 2.
    return held ? counted(text, held + 1) : text;
}

std::vector<std::string> NoticeCounter::tick(Clock::time_point now) {
    std::vector<std::string> out;
    for (auto it = kinds_.begin(); it != kinds_.end();) {
        Kind& k = it->second;
        if (now - k.windowStart < WINDOW) {
            ++it;
            continue;
        }
        if (k.held == 0) {  // quiet for a whole minute: the next one goes out at once again
            it = kinds_.erase(it);
            continue;
        }
        out.push_back(k.held == 1 ? k.latest : counted(k.latest, k.held));
        // A new window begins with this line, so a storm that goes on is held again instead of
        // printing its next notice at once.
        k.windowStart = now;
        k.held = 0;
        ++it;
    }
    return out;
}

void NoticeCounter::forgetOldest() {
    // The oldest is the kind whose window began first, however recently a notice of it was held.
    const auto oldest = std::min_element(kinds_.begin(), kinds_.end(), [](const auto& a, const auto& b) {
        return a.second.windowStart < b.second.windowStart;
    });
    if (oldest != kinds_.end()) kinds_.erase(oldest);
}

}  // namespace host::calls
