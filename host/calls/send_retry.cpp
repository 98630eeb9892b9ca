/*
 * Reads the retry setting strictly: the text is split at its first comma, and both halves must be
 * whole numbers within their limits, or no setting is returned.
 */
#include "host/calls/send_retry.h"

#include <charconv>

namespace host::calls {
namespace {

std::optional<int> wholeNumber(std::string_view text, int most) {
    int value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "5x" fails, and so does "3,5,7", whose second half
    // is "5,7". A number too large for int comes back as a fault.
    if (text.empty() || fault != std::errc() || end != text.data() + text.size() || value < 0 || value > most)
        return std::nullopt;
    return value;
}

}  // namespace

std::optional<SendRetry> parseSendRetry(std::string_view text, std::string& error) {
    const auto comma = text.find(',');
    const auto count = comma == std::string_view::npos ? std::nullopt : wholeNumber(text.substr(0, comma), SendRetry::MAX_COUNT);
    const auto minutes =
        comma == std::string_view::npos ? std::nullopt : wholeNumber(text.substr(comma + 1), SendRetry::MAX_MINUTES);
    if (!count || !minutes) {
        error = "--send-retry wants COUNT,MINUTES (calls after the first, 0 to " + std::to_string(SendRetry::MAX_COUNT) +
                ", and the minutes between them, 0 to " + std::to_string(SendRetry::MAX_MINUTES) + "), not '" +
                std::string(text) + "'";
        return std::nullopt;
    }
    return SendRetry{*count, std::chrono::minutes(*minutes)};
}

}  // namespace host::calls
