// A line back end that makes and ends calls at the operator's word: the terminal front end
// gives it one key (F11) and shows on the row below the screen what that key does now; the
// dial prompt, a script's `dial` and the deliveries dial through it, and whoever keeps a record
// of the calls (the call log, the received-call files, a delivery) listens to its events.
//
// Every call here is made on the machine thread, and every event is given on it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "host/calls/dial_target.h"

namespace host {

// What happened to a call, in the order it happened.
struct CallEvent {
    enum class Kind {
        Dialling,     // a dial has begun (`target`); LookingUp or Calling follows
        LookingUp,    // the directory is asked for the number
        Calling,      // the far station is being connected to (`host`, `port`, `extension`)
        Connected,    // the call is up (`software`, `textStation`, `incoming`, `host`, `port`)
        NotThrough,   // the dial ended without a call: `failure` and `reason` say why
        FarText,      // the far end sent printing text on the call that is up (`text`, UTF-8)
        OwnEchoed,    // a code of the station's own came back as the line's echo on the call
        Ended,        // the call that was up has ended (`reason`; `byUs` when this station ended it)
    };
    enum class Failure { None, Busy, Absent, NotFound, Rejected, Cancelled };

    Kind kind = Kind::Dialling;
    calls::DialTarget target;  // Dialling, and what the dial was for on the later ones
    bool incoming = false;     // a call the station answered
    std::string host;          // the far end's host or address ("" when not known)
    uint16_t port = 0;
    std::string extension;     // "" none, else the digits dialled (or, incoming, the ones asked for)
    uint32_t number = 0;       // the far end's number on the network, 0 when not known
    std::string software;      // the far end's software, as its version named it
    bool textStation = false;  // a plain text call: no telegraph codes, no answerback
    Failure failure = Failure::None;
    std::string reason;        // in words
    std::string text;          // FarText
    bool byUs = false;         // Ended
};

class CallKey {
public:
    virtual ~CallKey() = default;
    // What the key does now ("end the call", "call again"), empty when nothing.
    virtual std::string callKeyAction() const = 0;
    // The operator pressed the key.
    virtual void pressCallKey() = 0;
    // The answerback keys (Ctrl+A w, Ctrl+A i): ask the far end who it is, send the station's
    // own answerback. False when no call is up or the line has none.
    virtual bool askWhoAreYou() { return false; }
    virtual bool sendAnswerback() { return false; }

    // Dials `target`; false with `why` in words when the line cannot dial now (a call is up,
    // the line makes no calls). What follows comes as events and notices.
    virtual bool dial(const calls::DialTarget& target, std::string& why) {
        (void)target;
        why = "this line makes no calls";
        return false;
    }
    // Dials the last target again (Ctrl+A r); false with `why` when there is none or it cannot.
    virtual bool redial(std::string& why) {
        why = "this line makes no calls";
        return false;
    }
    // Ends the call that is up, or the dial under way; false when there is neither.
    virtual bool hangUp() { return false; }
    // Every event of this line's calls goes to each listener added here, in order.
    virtual void listen(std::function<void(const CallEvent&)> listener) { (void)listener; }
};

}  // namespace host
