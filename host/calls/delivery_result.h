// How the delivery of one telegram to one destination ended, and the exit status a run that
// delivers without the terminal ends with:
//   0  delivered (with proof, or without: a destination that gives no answerback at all)
//   10 busy
//   11 absent or not found (no connection, not in the directory, the far end not there)
//   12 wrong station (its answerback does not contain the expected one; nothing was sent)
//   13 no answerback (one was expected and none came)
//   14 failed (the connection was lost or the call ended before the proof)
//   2  bad input (a telegram the code cannot carry, a destination that cannot be read)
// With several destinations the run's status is that of the first one not delivered.
#pragma once
#include <string_view>
#include <vector>

namespace host::calls {

enum class DeliveryResult { Delivered, Busy, Absent, WrongStation, NoAnswerback, Failed, BadInput };

int exitStatus(DeliveryResult result);
// "delivered", "busy", "absent or not found", "wrong station", "no answerback", "failed",
// "bad input".
std::string_view resultWords(DeliveryResult result);
// Whether trying again later may help (busy and absent destinations).
bool worthRetrying(DeliveryResult result);
// The status of the first result that is not Delivered; 0 when all are (or there are none).
int runStatus(const std::vector<DeliveryResult>& results);

}  // namespace host::calls
