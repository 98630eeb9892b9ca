// The delivery of one telegram to one destination, as a telex office did it: dial; once
// connected ask who-are-you and read the far end's answerback; when the phone book names the
// answerback it expects and the one received does not contain it, end the call with nothing sent
// (wrong station); send the station's own answerback and the text at line pace; once the echo
// of the text's last code is back, ask who-are-you again and read the answerback, the proof
// that the same station was there to the end; end the call.
//
// The procedure drives a call through CallControl and is told what happens by its event
// functions; it reads the time from its DeliveryClock and keeps no thread: the station calls
// tick() at least at deadline().
//
// Time-outs: the dial gets DIAL_WAIT to connect or be refused (then: absent); each answerback
// gets AnswerbackReader's 10 s for its first code, then ends 2 s after its last code or at 20
// characters; the text gets TEXT_WAIT_BASE plus TEXT_WAIT_PER_CODE for each character to be
// echoed (then: failed); the call, once ended here, HANG_UP_WAIT to go down.
//
// Results, as a telex office reads them:
// - no answerback after the first who-are-you: "no answerback" (13), nothing sent, unless the
//   far end is a text station (the connection says so) and the phone book expects no
//   answerback of it: then the text goes without any who-are-you after it, "delivered" (0),
//   and the report's Proof says there is none;
// - the first answerback good, none after the text: "no answerback" (13). The text went out,
//   but without the closing answerback a telegram counts as not delivered (the office would
//   check and send again by hand; no retry, which would send it twice);
// - an answerback after the text that does not contain the expected one (or, when none is
//   expected, the one before): "failed" (14), the detail says both;
// - the call ending or the connection lost once connected, before the proof: "failed" (14);
// - busy: 10; absent, not found, refused for another reason, no connection: 11.
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "host/calls/answerback.h"
#include "host/calls/call_log.h"
#include "host/calls/delivery_job.h"
#include "host/calls/delivery_report.h"

namespace host::calls {

// What the procedure asks of the line. Each call returns at once; what follows comes back as
// events. The codes go out in the order asked.
class CallControl {
public:
    virtual ~CallControl() = default;
    virtual void dial(const DialTarget& target) = 0;
    virtual void askWhoAreYou() = 0;
    virtual void sendAnswerback() = 0;               // the station's own
    virtual void sendText(const std::string& text) = 0;  // a prepared telegram: UTF-8, capitals
    virtual void hangUp() = 0;  // ends the call, or the dial under way; callEnded() follows once it is down
    // The telegraph codes sent and received in this call so far, from 0 at each dial (for the
    // report and the log).
    virtual uint64_t codesSent() const = 0;
    virtual uint64_t codesReceived() const = 0;
};

// The time for the procedure: steady for its time-outs, UTC for the report and the call log.
class DeliveryClock {
public:
    virtual ~DeliveryClock() = default;
    virtual std::chrono::steady_clock::time_point now() const = 0;
    virtual std::chrono::system_clock::time_point utcNow() const = 0;
};

class SystemDeliveryClock final : public DeliveryClock {
public:
    std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point utcNow() const override { return std::chrono::system_clock::now(); }
};

// What the line knows of the far end once the call is connected.
struct ConnectedCall {
    std::string software;  // as its version named it, "" when none
    bool textStation = false;  // a plain text connection: no telegraph codes, no answerback
    std::string host;      // the host or address reached, and its port ("" and 0: the target's)
    uint16_t port = 0;
};

class Delivery {
public:
    using Steady = std::chrono::steady_clock;
    static constexpr std::chrono::seconds DIAL_WAIT{60};
    static constexpr std::chrono::seconds TEXT_WAIT_BASE{60};
    static constexpr std::chrono::seconds TEXT_WAIT_PER_CODE{2};  // twice the pace when an echo never comes
    static constexpr std::chrono::seconds HANG_UP_WAIT{10};

    Delivery(DeliveryJob job, CallControl& call, const DeliveryClock& clock);

    // Dials. Once, before any event.
    void start();

    // Events from the line:
    void connected(const ConnectedCall& far);  // the call is up
    void busy();                                // refused busy ("occ")
    void absent(const std::string& reason);     // not reached: no connection, no answer, "abs", "nc"
    void notFound(const std::string& reason);   // the number is not in the directory
    void rejected(const std::string& reason);   // refused for another reason, in words
    // A character the far end sent (not the echo of the station's own codes); 0 for a code
    // that prints nothing (a shift).
    void codeReceived(char32_t ch);
    void textEchoed();                          // the echo of the text's last code came back
    void callEnded(CallEnding how, const std::string& reason);  // the call is down
    void tick();

    // When tick() must come at the latest; none when finished.
    std::optional<Steady::time_point> deadline() const;
    // The result is decided and the call is down: report() and callRecord() are final.
    bool finished() const { return state_ == State::Finished; }
    const DeliveryReport& report() const { return report_; }
    CallRecord callRecord() const { return record_; }
    const DeliveryJob& job() const { return job_; }
    // Whether a call was connected (a call the station answered at all).
    bool wasConnected() const { return connectedAt_.has_value(); }

private:
    enum class State { Ready, Dialling, FirstAnswerback, Text, Proof, HangingUp, Finished };

    void step(const std::string& what);
    void refused(DeliveryResult result, CallEnding how, const std::string& words, const std::string& reason);
    // The answerback read (into the report's field, the call's list and a step), none when missing.
    std::optional<std::string> takeAnswerback(AnswerbackReader::State state, std::optional<std::string>& into);
    void firstAnswerbackDone(AnswerbackReader::State state);
    void sendTheText(bool askAfter);
    void proofDone(AnswerbackReader::State state);
    void conclude(DeliveryResult result, const std::string& detail);
    void endHere();
    void finish(CallEnding how, const std::string& reason);
    void checkReader();

    DeliveryJob job_;
    CallControl& call_;
    const DeliveryClock& clock_;
    State state_ = State::Ready;
    DeliveryReport report_;
    CallRecord record_;
    Steady::time_point started_, stateSince_;
    std::optional<Steady::time_point> connectedAt_;
    std::optional<AnswerbackReader> reader_;
    Steady::duration textWait_{};
    bool textStation_ = false;
    bool askAfterText_ = true;
};

}  // namespace host::calls
