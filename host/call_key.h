// A line back end that makes and ends calls at the operator's word: the terminal front end
// gives it one key (F11) and shows on the row below the screen what that key does now.
#pragma once
#include <string>

namespace host {

class CallKey {
public:
    virtual ~CallKey() = default;
    // What the key does now ("end the call", "call again"), empty when nothing. Machine thread.
    virtual std::string callKeyAction() const = 0;
    // The operator pressed the key. Machine thread.
    virtual void pressCallKey() = 0;
    // The answerback keys (Ctrl+A w, Ctrl+A i): ask the far end who it is, send the station's
    // own answerback. False when no call is up or the line has none. Machine thread.
    virtual bool askWhoAreYou() { return false; }
    virtual bool sendAnswerback() { return false; }
};

}  // namespace host
