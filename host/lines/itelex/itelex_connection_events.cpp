// The call's events for whoever listens on the machine's side (the dial prompt's row, the
// deliveries, the received-call files), and each call's line in the call log. Everything here
// runs on the line's reader thread; the events reach the listeners through the driver's way
// to the machine, in the order they happened.
#include <chrono>

#include "encoding/encoding.h"
#include "host/lines/itelex/itelex_connection.h"
#include "telecode/telecode.h"

namespace host::itelex {

namespace {

constexpr uint8_t FIGURE_CODE_OF_FOUR = 10;  // ITA2's 4, the station's Ч

using calls::CallEnding;
using EventKind = Call::Event::Kind;

CallEnding endingOf(EventKind kind) {
    switch (kind) {
    case EventKind::Rejected: return CallEnding::Rejected;
    case EventKind::EndedByFarEnd: return CallEnding::FarEnd;
    case EventKind::Malformed: return CallEnding::Malformed;
    case EventKind::Lost: return CallEnding::Lost;
    default: return CallEnding::TimedOut;
    }
}

std::string reasonOf(const Call::Event& event) {
    switch (event.kind) {
    case EventKind::Rejected: return event.detail;
    case EventKind::EndedByFarEnd:
        return "the far end ended the call" + (event.detail.empty() ? "" : " (\"" + event.detail + "\")");
    case EventKind::Malformed: return "malformed packet: " + event.detail;
    case EventKind::Lost: return "the connection was lost";
    case EventKind::Silent: return "nothing heard for " + plural(std::size_t(event.seconds), "second");
    case EventKind::OnlyHeartbeats: return "nothing but heartbeats for " + plural(std::size_t(event.seconds), "second");
    case EventKind::Stalled: return "the far end printed nothing while " + std::to_string(HOLD_LIMIT) + " codes waited";
    default: return {};
    }
}

bool endsTheCall(EventKind kind) {
    return kind != EventKind::Connected && kind != EventKind::TextCaller && kind != EventKind::WhoAreYou;
}

}  // namespace

void CallConnection::emit(CallEvent event) {
    sink_->toMachine([listeners = listeners_, event = std::move(event)] {
        for (const auto& listener : *listeners) listener(event);
    });
}

CallEvent CallConnection::eventOfCall(CallEvent::Kind kind) const {
    CallEvent e;
    e.kind = kind;
    if (!current_) return e;
    const calls::CallRecord& r = current_->record;
    e.target = current_->target;
    e.incoming = r.direction == calls::CallDirection::In;
    e.host = r.host;
    e.port = r.port;
    e.extension = r.extension;
    e.number = r.number.value_or(0);
    e.software = r.software;
    e.textStation = current_->textStation;
    return e;
}

void CallConnection::callEvents(const Call::Output& out) {
    if (!current_) return;
    // The call comes up before the codes that came with it (a far end's first data).
    for (const auto& event : out.events) {
        if (event.kind != EventKind::Connected && event.kind != EventKind::TextCaller) continue;
        current_->connected = true;
        current_->record.software = event.kind == EventKind::Connected ? event.detail : "";
        if (event.kind == EventKind::TextCaller || (call_ && call_->state() == Call::State::Text))
            current_->textStation = true;
        current_->began = Clock::now();
        emit(eventOfCall(CallEvent::Kind::Connected));
    }
    // The far end's text as the station's receiver reads it, its own echoes turning it too;
    // only an ITA2 far end's figure code 10, which the station's table reads as Ч, is the digit
    // 4 it meant (the station has no 4 of its own to show, but a report or a file can say it).
    const auto& table = telecode::decodeTable(telecode::Variant::Iso8859_5);
    const bool ita2 = call_ && call_->farCode() == FarCode::Ita2;
    std::string bytes;
    for (uint8_t code : out.toStation) {
        const bool figures = current_->rxRegister == telecode::REGISTER_FIGURES;
        const uint8_t ch = telecode::decodeCode(code, current_->rxRegister, table);
        if (ita2 && figures && (code & telecode::CODE_MASK) == FIGURE_CODE_OF_FOUR) bytes += '4';
        else if (ch) bytes += char(ch);
    }
    current_->record.codesReceived += out.toStation.size();
    if (!bytes.empty() && current_->connected) {
        CallEvent text = eventOfCall(CallEvent::Kind::FarText);
        text.text = encoding::bytesToUtf8(bytes, encoding::Encoding::Main, false);
        emit(std::move(text));
    }
    for (uint8_t code : out.echoes) {
        (void)telecode::decodeCode(code, current_->rxRegister, table);
        ++current_->record.codesSent;
        emit(eventOfCall(CallEvent::Kind::OwnEchoed));
    }
    for (const auto& event : out.events) {
        if (!current_) return;
        if (event.kind == EventKind::WhoAreYou) {
            current_->record.answerbacks.push_back(options_.call.answerback);
        } else if (endsTheCall(event.kind)) {
            if (!current_->connected && current_->record.direction == calls::CallDirection::Out) {
                CallEvent::Failure failure = CallEvent::Failure::Rejected;
                if (event.kind == EventKind::Rejected && event.code == "occ") failure = CallEvent::Failure::Busy;
                else if (event.kind != EventKind::Rejected || event.code == "abs") failure = CallEvent::Failure::Absent;
                notThrough(failure, reasonOf(event), endingOf(event.kind), true);
            } else {
                callOver(endingOf(event.kind), reasonOf(event), false);
            }
        }
    }
}

void CallConnection::callOver(calls::CallEnding ending, std::string reason, bool byUs) {
    if (!current_) return;
    const auto lasted = Clock::now() - current_->began;
    if (current_->connected) {
        CallEvent ended = eventOfCall(CallEvent::Kind::Ended);
        ended.reason = reason;
        ended.byUs = byUs;
        emit(std::move(ended));
    } else if (current_->record.direction == calls::CallDirection::Out) {
        CallEvent off = eventOfCall(CallEvent::Kind::NotThrough);
        off.failure = CallEvent::Failure::Cancelled;
        off.reason = reason;
        emit(std::move(off));
    }
    // A relay that hands over calls that end at once is not called again at once.
    if (current_->viaRelay) relayAgainAt_ = Clock::now() + pacer_.afterCall(lasted);
    current_->record.ending = ending;
    current_->record.reason = std::move(reason);
    current_->record.duration = std::chrono::duration_cast<std::chrono::milliseconds>(lasted);
    logCall(current_->record);
    current_.reset();
}

void CallConnection::logCall(const calls::CallRecord& record) {
    if (options_.callLogFolder.empty()) return;
    std::string error;
    if (calls::CallLog(options_.callLogFolder).append(record, error)) {
        toldCallLog_ = false;
        return;
    }
    if (toldCallLog_) return;
    toldCallLog_ = true;
    tell("i-Telex: the call log cannot be written: " + error);
}

}  // namespace host::itelex
