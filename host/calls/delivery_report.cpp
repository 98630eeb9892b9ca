/*
 * Renders a finished DeliveryReport as text, either as the full report with a line per field
 * followed by the steps, or as a single summary line. Both write the result through the same
 * helper and pass free text through onOneLine, on which the line-based layout depends.
 */
#include "host/calls/delivery_report.h"

#include "host/calls/field_text.h"
#include "host/calls/utc_time.h"

namespace host::calls {
namespace {

constexpr const char* NONE = "(none)";

// Joins words and status, so Busy becomes "busy (10)".
std::string resultText(DeliveryResult result) {
    return std::string(resultWords(result)) + " (" + std::to_string(exitStatus(result)) + ")";
}

}  // namespace

std::string formatDeliveryReport(const DeliveryReport& r) {
    std::string out;
    auto field = [&](const char* name, const std::string& value) { out += std::string(name) + ": " + onOneLine(value) + "\n"; };
    field("Telegram", r.telegram);
    field("Destination", r.destination);
    field("Result", resultText(r.result));
    // Detail is left out when empty, while the software field is written even with an empty value.
    if (!r.detail.empty()) field("Detail", r.detail);
    field("Far end software", r.software);
    // "(none)" stands for an answerback that is not set; one that is set but empty gives an empty
    // value instead.
    field("Answerback before", r.answerbackBefore.value_or(NONE));
    field("Answerback after", r.answerbackAfter.value_or(NONE));
    field("Proof", r.proof);
    field("Start", isoUtc(r.start));
    field("End", isoUtc(r.end));
    field("Codes sent", std::to_string(r.codesSent));
    out += "Steps:\n";
    for (const auto& step : r.steps) out += "  " + isoUtc(step.when) + " " + onOneLine(step.what) + "\n";
    return out;
}

std::string deliverySummary(const DeliveryReport& r) {
    std::string out = onOneLine(r.telegram) + " to " + onOneLine(r.destination) + ": " + resultText(r.result);
    if (!r.detail.empty()) out += ", " + onOneLine(r.detail);
    out += "; answerback before: " + onOneLine(r.answerbackBefore.value_or(NONE)) +
           ", after: " + onOneLine(r.answerbackAfter.value_or(NONE));
    return out;
}

// The suffix follows the full name, extension included: "greeting.txt" gives
// "greeting.txt.report".
std::string reportFileName(const std::string& telegramName) { return telegramName + ".report"; }

}  // namespace host::calls
