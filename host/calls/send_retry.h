// When busy and absent destinations are tried again: `--send-retry COUNT,MINUTES`, up to COUNT
// more calls after the first, MINUTES apart (other destinations go in between). The default, 3
// more calls 5 minutes apart, gives a busy office a quarter of an hour. COUNT 0 tries once.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace host::calls {

struct SendRetry {
    static constexpr int MAX_COUNT = 99;
    static constexpr int MAX_MINUTES = 24 * 60;
    int count = 3;
    std::chrono::minutes pause{5};
};

// "3,5" read; none with `error` in words for anything else.
std::optional<SendRetry> parseSendRetry(std::string_view text, std::string& error);

}  // namespace host::calls
