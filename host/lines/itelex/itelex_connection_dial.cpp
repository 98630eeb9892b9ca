// The caller's side of the connection: the dialer (itelex_dialer.h) looks the number up and
// connects on a thread of its own, and the connection takes the call when it is done; the
// operator's call key, another dial or the stop calls it off. A busy or absent far end is
// dialled again after a pause when the operator asked for redials.
#include "host/lines/itelex/itelex_connection.h"

namespace host::itelex {

void CallConnection::startDial(const calls::DialTarget& target) {
    // The machine asks for a call only when none is up: a connection still open here is one
    // whose call has ended before its close was read.
    lingerPeer();
    target_ = target;
    Dialer::Target how;
    if (target.kind == calls::DialTarget::Kind::Number) {
        how.number = target.number;
        how.directory = options_.directory;
    } else {
        how.host = target.host;
        how.port = target.port;
        how.extension = extensionByte(target.extension).value_or(0);
    }
    current_ = Current{};
    current_->target = target;
    current_->record.direction = calls::CallDirection::Out;
    current_->record.start = std::chrono::system_clock::now();
    current_->began = Clock::now();
    if (target.kind == calls::DialTarget::Kind::Number) current_->record.number = target.number;
    else {
        current_->record.host = target.host;
        current_->record.port = target.port;
        current_->record.extension = target.extension;
    }
    const bool lookUp = target.kind == calls::DialTarget::Kind::Number;
    emit(eventOfCall(CallEvent::Kind::Dialling));
    emit(eventOfCall(lookUp ? CallEvent::Kind::LookingUp : CallEvent::Kind::Calling));
    lines::LineSink* const sink = sink_;
    Dialer::Trace trace;
    if (sink->tracing()) trace = [sink](const std::string& text) { sink->trace(text); };
    dialer_ = std::make_unique<Dialer>(std::move(how), [sink](std::string text) { sink->notice(std::move(text)); },
                                       std::move(trace));
    tell("i-Telex: calling " + target.describe() + (lookUp ? " (looking it up in the directory)" : ""));
}

void CallConnection::dialled() {
    auto result = dialer_->take();
    if (!result) return;
    dialer_.reset();
    if (result->fd >= 0) {
        plainText_ = result->plainText;
        dialledExtension_ = result->extension;
        if (current_) {
            current_->textStation = result->plainText;
            current_->record.host = result->host;
            current_->record.port = result->port;
            current_->record.extension = extensionText(result->extension).value_or("");
            if (current_->target.kind == calls::DialTarget::Kind::Number) emit(eventOfCall(CallEvent::Kind::Calling));
        }
        return connected(result->fd, result->who, false);
    }
    if (result->failure.empty()) {  // given up as the line stops
        current_.reset();
        return;
    }
    const bool notFound = result->notFound;
    notThrough(notFound ? CallEvent::Failure::NotFound : CallEvent::Failure::Absent, result->failure,
               calls::CallEnding::Unreachable, false);
}

// A dial that ended without a call: said (unless the call's sentence said it), logged, and
// dialled again when it may be.
void CallConnection::notThrough(CallEvent::Failure failure, const std::string& reason, calls::CallEnding ending,
                                bool said) {
    const bool again = failure == CallEvent::Failure::Busy || failure == CallEvent::Failure::Absent;
    CallEvent event = eventOfCall(CallEvent::Kind::NotThrough);
    event.failure = failure;
    event.reason = reason;
    emit(std::move(event));
    std::string next;
    if (again && redialsLeft_ > 0 && !stopping_) {
        --redialsLeft_;
        redialAt_ = Clock::now() + timings_.redialPause;
        next = "dialling again in " +
               calls::waitInWords(std::chrono::duration_cast<calls::Backoff::Wait>(timings_.redialPause)) +
               " (F11 stops it)";
    } else if (again) {
        next = "F11 or Ctrl+A r calls again";
    }
    if (!said) tell("i-Telex: " + reason + (next.empty() ? "" : "; " + next));
    else if (redialAt_) tell("i-Telex: " + next);
    if (current_) {
        current_->record.ending = ending;
        current_->record.reason = reason;
        current_->record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - current_->began);
        logCall(current_->record);
        current_.reset();
    }
}

bool CallConnection::callOff() {
    dialNext_.reset();
    if (!dialer_) return false;
    dialer_.reset();
    std::string what = current_ ? current_->target.describe() : std::string("the number");
    if (current_ && current_->target.kind == calls::DialTarget::Kind::Number) what += " (looking it up in the directory)";
    tell("i-Telex: the call to " + what + " is called off");
    if (current_) {
        CallEvent event = eventOfCall(CallEvent::Kind::NotThrough);
        event.failure = CallEvent::Failure::Cancelled;
        event.reason = "called off";
        emit(std::move(event));
        current_->record.ending = calls::CallEnding::Here;
        current_->record.reason = "called off";
        current_->record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - current_->began);
        logCall(current_->record);
        current_.reset();
    }
    return true;
}

}  // namespace host::itelex
