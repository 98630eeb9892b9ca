// The report of one telegram's delivery to one destination: a small text file beside the
// telegram in SENT or FAILED, and the summary a run without the terminal prints. Its fields,
// one per line as "Field: value":
//   Telegram           the telegram's file name
//   Destination        as given, and what it was read as ("OFFICE (number 12345)")
//   Result             the result in words and its status ("delivered (0)")
//   Detail             the reason in words, when there is one
//   Far end software   as the far end's version named it ("" when none)
//   Answerback before  received after the first who-are-you ("(none)" when none came)
//   Answerback after   received after the second, the proof ("(none)")
//   Proof              yes, or why not ("no: the destination gives no answerback")
//   Start, End         UTC, ISO 8601
//   Codes sent         the telegraph codes the station sent in the call
// then "Steps:" and every step of the procedure, one a line, with its time.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/calls/delivery_result.h"

namespace host::calls {

struct DeliveryStep {
    std::chrono::system_clock::time_point when;
    std::string what;  // "dialled number 12345", "asked who-are-you", ...
};

struct DeliveryReport {
    std::string telegram;
    std::string destination;
    DeliveryResult result = DeliveryResult::Failed;
    std::string detail;
    std::string software;
    std::optional<std::string> answerbackBefore, answerbackAfter;
    std::string proof = "yes";  // or why there is none
    std::chrono::system_clock::time_point start, end;
    uint64_t codesSent = 0;
    std::vector<DeliveryStep> steps;
};

std::string formatDeliveryReport(const DeliveryReport& report);
// One line: "TELEGRAM to DESTINATION: delivered (0), answerback before ... after ...".
std::string deliverySummary(const DeliveryReport& report);
// The report's file name beside the telegram "NAME": "NAME.report".
std::string reportFileName(const std::string& telegramName);

}  // namespace host::calls
