// Notices that repeat are counted, not printed each time: the first of a kind goes out at
// once; the same kind again within a minute of it is held and counted; once that minute is
// over, the next one (or tick(), when none comes) goes out with how often it came since the
// last one printed: "... (12 times in the last minute)" (a single one held goes out as it is).
// A storm of notices so costs one line a minute.
// The kind is a key the caller chooses (by default the text itself), so that notices that
// differ only in a detail, a caller's port say, count together; the latest text is shown.
// No clock is kept: every call says what time it is.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::calls {

class NoticeCounter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds WINDOW{60};
    static constexpr std::size_t MAX_KINDS = 64;  // kinds remembered at once; the oldest go first

    // The notice to print now, or none when it is held.
    std::optional<std::string> offer(std::string_view kind, std::string text, Clock::time_point now);
    std::optional<std::string> offer(std::string text, Clock::time_point now) {
        const std::string kind = text;
        return offer(kind, std::move(text), now);
    }
    // The counts of held notices whose minute is over, to print now.
    std::vector<std::string> tick(Clock::time_point now);

private:
    struct Kind {
        Clock::time_point windowStart;
        std::size_t held = 0;
        std::string latest;
    };
    static std::string counted(const std::string& text, std::size_t times);
    void forgetOldest();

    std::map<std::string, Kind, std::less<>> kinds_;
};

}  // namespace host::calls
