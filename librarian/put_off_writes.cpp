#include "librarian/put_off_writes.h"

namespace librarian {

void PutOffWrites::sendAll() {
    if (sending_) return;
    sending_ = true;
    std::optional<FailedWrite> first;
    for (PutOffSender* sender : senders_) {
        // Nothing made after a failure is sent: the run would have ended at the failure.
        std::optional<FailedWrite> failed = sender->sendPutOff(first ? first->order : UINT64_MAX);
        if (failed && (!first || failed->order < first->order)) first = failed;
    }
    if (!first) {
        sending_ = false;
        return;
    }
    if (const std::string text = first->failure->lines(first->reason); !text.empty()) report_.message(text);
    report_.fatalError(first->failure->fatal, first->status);
}

}  // namespace librarian
