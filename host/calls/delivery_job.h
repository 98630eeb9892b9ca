// One telegram for one destination, ready to be delivered: from `zeltar --send DESTINATION
// FILE`, a file in OUTBOX or the operator's prompt. Built by prepareDeliveryJob, which checks
// everything that can be checked before a call: the destination can be read (a short name of
// the phone book, a number, HOST[:PORT][/EXT]) and every character of the text can be typed.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/calls/dial_target.h"
#include "host/calls/phone_book.h"

namespace host::calls {

inline constexpr std::size_t TELEGRAM_MAX_BYTES = 1 << 20;

struct DeliveryJob {
    std::string telegram;     // the telegram's file name, for the report
    std::string destination;  // as given
    DialTarget target;
    std::string text;  // prepared: UTF-8, capitals, broken to the carriage
    bool inOutbox = false;  // the file is in OUTBOX and moves to SENT or FAILED when done
};

// The job for `utf8` to `destination`; none with `error` in words (the destination that
// cannot be read, or every character the station cannot type, with its line and column).
std::optional<DeliveryJob> prepareDeliveryJob(const std::string& telegramName, std::string_view destination,
                                              std::string_view utf8, const PhoneBook& book, std::string& error);

struct SendRequest {
    std::string destination;
    std::filesystem::path file;
};
// The jobs of a run's `--send DESTINATION FILE` options, in their order; none when any of them
// cannot be used, each fault in `problems` ("--send 12345 greeting.txt: line 3, column 7: ..."):
// the run then ends with the bad-input status before any call.
std::optional<std::vector<DeliveryJob>> prepareSendJobs(const std::vector<SendRequest>& requests, const PhoneBook& book,
                                                        std::vector<std::string>& problems);

}  // namespace host::calls
