/*
 * Runs one telegram delivery as a state machine, moved on by line events and by tick(). The usual
 * path is Ready, Dialling, FirstAnswerback, Text, Proof, HangingUp, Finished; events that do not
 * fit the current state are ignored. Each state is timed from stateSince_, which must be set anew
 * whenever the state changes to one with a time-out. A connected call that is ended here gets its
 * result in conclude(), but the report and the call record are complete only after finish().
 */
#include "host/calls/delivery.h"

#include "encoding/encoding.h"

namespace host::calls {
namespace {

std::string seconds(std::chrono::steady_clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
}

}  // namespace

Delivery::Delivery(DeliveryJob job, CallControl& call, const DeliveryClock& clock)
    : job_(std::move(job)), call_(call), clock_(clock) {
    // From here on the job is read through job_, since the parameter has been moved from.
    report_.telegram = job_.telegram;
    report_.destination = job_.target.describe();
    record_.direction = CallDirection::Out;
    if (job_.target.kind == DialTarget::Kind::Number) record_.number = job_.target.number;
    else {
        record_.host = job_.target.host;
        record_.port = job_.target.port;
    }
    record_.extension = job_.target.extension;
}

void Delivery::start() {
    if (state_ != State::Ready) return;
    started_ = stateSince_ = clock_.now();
    report_.start = record_.start = clock_.utcNow();
    // Set before dial(), because the events that answer a dial are taken only in Dialling.
    state_ = State::Dialling;
    step("dialled " + job_.target.describe());
    call_.dial(job_.target);
}

void Delivery::step(const std::string& what) { report_.steps.push_back({clock_.utcNow(), what}); }

void Delivery::connected(const ConnectedCall& far) {
    if (state_ != State::Dialling) return;
    connectedAt_ = clock_.now();
    report_.software = record_.software = far.software;
    // Without a reported host the record keeps what the constructor took from the target.
    if (!far.host.empty()) {
        record_.host = far.host;
        record_.port = far.port;
    }
    textStation_ = far.textStation;
    step("connected" + std::string(far.textStation ? " to a text station" : "") +
         (far.software.empty() ? "" : " (" + far.software + ")"));
    state_ = State::FirstAnswerback;
    stateSince_ = clock_.now();
    reader_.emplace(stateSince_);
    step("asked who-are-you");
    call_.askWhoAreYou();
}

// Common end of a dial that did not connect. It goes straight to Finished without HangingUp, and a
// second refusal is ignored because the state is no longer Dialling. The report joins both texts
// while the log takes the bare reason: absent("abs") gives "absent: abs" in the report and "abs"
// in the log; busy() gives "busy" in both.
void Delivery::refused(DeliveryResult result, CallEnding how, const std::string& words, const std::string& reason) {
    if (state_ != State::Dialling) return;
    step(words + (reason.empty() ? "" : ": " + reason));
    report_.result = result;
    report_.detail = reason.empty() ? words : words + ": " + reason;
    report_.proof = "no: the call was not connected";
    finish(how, reason.empty() ? words : reason);
}

void Delivery::busy() { refused(DeliveryResult::Busy, CallEnding::Rejected, "busy", ""); }
void Delivery::absent(const std::string& reason) { refused(DeliveryResult::Absent, CallEnding::Unreachable, "absent", reason); }
void Delivery::notFound(const std::string& reason) {
    refused(DeliveryResult::Absent, CallEnding::Unreachable, "not found", reason);
}
void Delivery::rejected(const std::string& reason) { refused(DeliveryResult::Absent, CallEnding::Rejected, "rejected", reason); }

void Delivery::codeReceived(char32_t ch) {
    if (!reader_ || (state_ != State::FirstAnswerback && state_ != State::Proof)) return;
    reader_->heard(clock_.now(), ch);
    // Checked at once, so that the 20th character ends the answerback without waiting for the next
    // tick().
    checkReader();
}

// Needs a reader in reader_. codeReceived() tests for one, and tick() comes here only in the two
// states that connected() and textEchoed() enter along with a new reader. Both handlers leave
// those states before they return.
void Delivery::checkReader() {
    const auto state = reader_->state(clock_.now());
    if (state == AnswerbackReader::State::Waiting) return;
    if (state_ == State::FirstAnswerback) firstAnswerbackDone(state);
    else if (state_ == State::Proof) proofDone(state);
}

// Uses up the reader, so the next answerback needs a new one. When none came, `into` stays unset.
// A far end that sent only shifts or line ends counts as having answered, with an empty text.
std::optional<std::string> Delivery::takeAnswerback(AnswerbackReader::State state, std::optional<std::string>& into) {
    std::optional<std::string> got;
    if (state == AnswerbackReader::State::Missing) {
        step("no answerback within " + seconds(AnswerbackReader::FIRST_CODE_WAIT));
    } else {
        got = into = reader_->text();
        record_.answerbacks.push_back(*got);
        step("answerback: " + *got);
    }
    reader_.reset();
    return got;
}

void Delivery::firstAnswerbackDone(AnswerbackReader::State state) {
    const std::string& expected = job_.target.answerback;
    const auto got = takeAnswerback(state, report_.answerbackBefore);
    if (!got) {
        if (textStation_ && expected.empty()) {
            report_.proof = "no: the destination is a text station and gives no answerback";
            sendTheText(false);
            return;
        }
        report_.proof = "no: no answerback came";
        conclude(DeliveryResult::NoAnswerback, "no answerback came after who-are-you; nothing was sent");
        return;
    }
    // With no expected answerback this accepts whatever came; proofDone() then compares the second
    // answerback with this first one.
    if (!answerbackContains(*got, expected)) {
        report_.proof = "no: the wrong station answered";
        conclude(DeliveryResult::WrongStation,
                 "the answerback '" + *got + "' does not contain the expected '" + expected + "'; nothing was sent");
        return;
    }
    sendTheText(true);
}

void Delivery::sendTheText(bool askAfter) {
    askAfterText_ = askAfter;
    step("sent the station's answerback");
    call_.sendAnswerback();
    const std::size_t characters = encoding::decodeUtf8(job_.text).size();
    step("sending the text (" + std::to_string(characters) + " characters)");
    call_.sendText(job_.text);
    state_ = State::Text;
    stateSince_ = clock_.now();
    // The answerback goes first: MAX_CHARACTERS and its line ends.
    textWait_ = TEXT_WAIT_BASE + TEXT_WAIT_PER_CODE * (characters + AnswerbackReader::MAX_CHARACTERS + 4);
}

void Delivery::textEchoed() {
    if (state_ != State::Text) return;
    step("the text's last code came back");
    // Only the text station case comes here; the report keeps the proof wording that
    // firstAnswerbackDone() gave it.
    if (!askAfterText_) {
        conclude(DeliveryResult::Delivered, "");
        return;
    }
    state_ = State::Proof;
    stateSince_ = clock_.now();
    reader_.emplace(stateSince_);
    step("asked who-are-you again");
    call_.askWhoAreYou();
}

void Delivery::proofDone(AnswerbackReader::State state) {
    const auto got = takeAnswerback(state, report_.answerbackAfter);
    if (!got) {
        report_.proof = "no: no answerback came after the text";
        conclude(DeliveryResult::NoAnswerback, "the text was sent, but no answerback came after it: no proof of delivery");
        return;
    }
    // The first answerback always has a value here: Proof is entered only when askAfterText_ is
    // true, which sendTheText() is told only after an answerback was taken.
    const std::string& expected = job_.target.answerback.empty() ? *report_.answerbackBefore : job_.target.answerback;
    if (!answerbackContains(*got, expected)) {
        report_.proof = "no: another answerback came after the text";
        conclude(DeliveryResult::Failed, "the answerback after the text '" + *got + "' does not contain '" + expected +
                                             "' (before it: '" + *report_.answerbackBefore + "')");
        return;
    }
    report_.proof = "yes";
    conclude(DeliveryResult::Delivered, "");
}

// Fixes the result while the call is still up. callEnded() or the hang-up time-out in tick() then
// finishes the delivery without changing that result.
void Delivery::conclude(DeliveryResult result, const std::string& detail) {
    report_.result = result;
    report_.detail = detail;
    endHere();
}

void Delivery::endHere() {
    step("ended the call");
    state_ = State::HangingUp;
    stateSince_ = clock_.now();
    call_.hangUp();
}

// What the end of the call means depends on the state. In HangingUp it was asked for, so it is
// logged as ended here whatever `how` says. In Dialling it counts as not connected. In the three
// states between, the delivery has failed, and `how` goes to the log.
void Delivery::callEnded(CallEnding how, const std::string& reason) {
    switch (state_) {
    case State::Ready:
    case State::Finished: return;
    case State::HangingUp: finish(CallEnding::Here, ""); return;
    case State::Dialling:
        refused(DeliveryResult::Absent, CallEnding::Unreachable, "not connected", reason);
        return;
    default: break;
    }
    const std::string words = reason.empty() ? std::string(callEndingWord(how)) : reason;
    step("the call ended (" + words + ")");
    report_.result = DeliveryResult::Failed;
    if (state_ == State::FirstAnswerback) report_.detail = "the call ended before the text was sent: " + words;
    else if (state_ == State::Text) report_.detail = "the connection was lost during the text: " + words;
    else report_.detail = "the call ended before the answerback after the text: " + words;
    if (report_.proof == "yes") report_.proof = "no: the call ended before it";
    finish(how, reason);
}

void Delivery::tick() {
    const Steady::time_point now = clock_.now();
    switch (state_) {
    case State::Dialling:
        if (now - stateSince_ >= DIAL_WAIT) {
            // refused() finishes the delivery at once, so a callEnded() that follows this hang-up
            // later finds Finished and is ignored.
            call_.hangUp();
            refused(DeliveryResult::Absent, CallEnding::TimedOut, "no connection", "nothing within " + seconds(DIAL_WAIT));
        }
        break;
    case State::FirstAnswerback:
    case State::Proof: checkReader(); break;
    case State::Text:
        if (now - stateSince_ >= textWait_) {
            step("the text's last code did not come back within " + seconds(textWait_));
            report_.proof = "no: the text was not confirmed";
            conclude(DeliveryResult::Failed, "the text's last code did not come back within " + seconds(textWait_));
        }
        break;
    case State::HangingUp:
        // The line never reported the call down; the delivery finishes anyway with the result
        // already decided.
        if (now - stateSince_ >= HANG_UP_WAIT) finish(CallEnding::Here, "");
        break;
    default: break;
    }
}

// Uses the same start times and waits as tick(), which compares with >=, so a tick() exactly at
// the deadline already acts.
std::optional<Delivery::Steady::time_point> Delivery::deadline() const {
    switch (state_) {
    case State::Dialling: return stateSince_ + DIAL_WAIT;
    case State::FirstAnswerback:
    case State::Proof: return reader_ ? reader_->deadline() : std::nullopt;
    case State::Text: return stateSince_ + textWait_;
    case State::HangingUp: return stateSince_ + HANG_UP_WAIT;
    default: return std::nullopt;
    }
}

// Every path to Finished passes here. The code counts are read now because they start from 0 at
// the next dial. The duration runs from start(), so it includes the dialling and the hanging up.
void Delivery::finish(CallEnding how, const std::string& reason) {
    state_ = State::Finished;
    reader_.reset();
    report_.end = clock_.utcNow();
    report_.codesSent = record_.codesSent = call_.codesSent();
    record_.codesReceived = call_.codesReceived();
    record_.duration = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - started_);
    record_.ending = how;
    record_.reason = reason;
    // A call ended here has no reason from the line, so the log takes the report's detail, such as
    // the wrong station's answerback. After a normal delivery the detail is empty and so is the
    // reason.
    if (!report_.detail.empty() && how == CallEnding::Here) record_.reason = report_.detail;
}

}  // namespace host::calls
