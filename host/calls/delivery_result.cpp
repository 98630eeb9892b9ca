/*
 * Maps each delivery result to its exit status and its words, and tells which results deserve
 * another call. The run's status is built on the same mapping.
 */
#include "host/calls/delivery_result.h"

namespace host::calls {

int exitStatus(DeliveryResult result) {
    switch (result) {
    case DeliveryResult::Delivered: return 0;
    case DeliveryResult::Busy: return 10;
    case DeliveryResult::Absent: return 11;
    case DeliveryResult::WrongStation: return 12;
    case DeliveryResult::NoAnswerback: return 13;
    case DeliveryResult::Failed: return 14;
    case DeliveryResult::BadInput: return 2;
    }
    // The switch has no default, so a compiler can warn when a new enumerator lacks a case. A
    // value outside the enumeration ends here and counts as failed.
    return 14;
}

std::string_view resultWords(DeliveryResult result) {
    switch (result) {
    case DeliveryResult::Delivered: return "delivered";
    case DeliveryResult::Busy: return "busy";
    case DeliveryResult::Absent: return "absent or not found";
    case DeliveryResult::WrongStation: return "wrong station";
    case DeliveryResult::NoAnswerback: return "no answerback";
    case DeliveryResult::Failed: return "failed";
    case DeliveryResult::BadInput: return "bad input";
    }
    return "failed";
}

bool worthRetrying(DeliveryResult result) { return result == DeliveryResult::Busy || result == DeliveryResult::Absent; }

// Order decides, not severity: Delivered, Absent, Busy gives 11, because Absent comes first.
int runStatus(const std::vector<DeliveryResult>& results) {
    for (DeliveryResult r : results)
        if (r != DeliveryResult::Delivered) return exitStatus(r);
    return 0;
}

}  // namespace host::calls
