#include "host/lines/itelex/itelex_call.h"

#include <algorithm>
#include <string>

#include "host/lines/itelex/itelex_codec.h"
#include "telecode/telecode.h"

namespace host::itelex {
namespace {

// Besides the bytes from 20h up, a carriage return or line feed opens a text call: types 0Ah
// and 0Dh are no packets, and a person often presses Enter first.
bool opensText(uint8_t byte) { return byte >= FIRST_TEXT_BYTE || byte == '\r' || byte == '\n'; }

constexpr uint8_t LETTERS_SHIFT = 31, FIGURES_SHIFT = 27, WHO_ARE_YOU = 9;

}  // namespace

Call::Call(Role role, uint8_t extension, CallSettings settings, std::shared_ptr<CodeTranslator> codes)
    : role_(role),
      extension_(extension),
      settings_(std::move(settings)),
      codes_(codes ? std::move(codes) : std::make_shared<CodeTranslator>()) {
    const FarCode code = settings_.code == CodeChoice::Mtk2 ? FarCode::Mtk2 : FarCode::Ita2;
    codes_->startCall(code, code);
}

void Call::start(Output& out) {
    if (role_ != Role::Caller || versionSent_ || state_ != State::Opening) return;
    if (settings_.plainText) {
        state_ = State::Text;
        codes_->startCall(FarCode::Ita2, FarCode::Mtk2);
        out.events.push_back({Event::Kind::Connected, "a text station"});
        return;
    }
    encode(Version{PROTOCOL_VERSION, std::string(SOFTWARE_NAME)}, out.toPeer);
    encode(DirectDial{extension_}, out.toPeer);
    versionSent_ = true;
}

void Call::received(const uint8_t* bytes, std::size_t size, Output& out) {
    if (size == 0 || state_ == State::Ended) return;
    const bool firstByte = !heardAnything_;
    heardAnything_ = true;
    if (firstByte && role_ == Role::Answerer && state_ == State::Opening && opensText(bytes[0])) {
        state_ = State::Text;
        // A person reads what an ITA2 teleprinter would print, and types UTF-8 text.
        codes_->startCall(FarCode::Ita2, FarCode::Mtk2);
        out.events.push_back({Event::Kind::TextCaller, {}});
        releaseHeld(out);
    }
    if (state_ == State::Text) {
        std::vector<uint8_t> codes;
        textIn_.feed(bytes, size, codes);
        // Only what the line carries is traffic: characters without a code keep no call alive.
        if (!codes.empty()) silentSeconds_ = quietSeconds_ = 0;
        for (uint8_t code : codes) fromFar(code, out);
        return;
    }
    silentSeconds_ = 0;
    const uint64_t receivedBefore = received_;
    std::size_t used = 0;
    while (used < size && state_ != State::Ended) {
        used += reader_.feed(bytes + used, size - used);
        if (reader_.failed()) fail(reader_.fault(), out);
        else if (reader_.packetReady()) packet(reader_.packet(), out);
    }
    if (state_ == State::Packets && received_ != receivedBefore && waitingToPrint() >= ACK_AT_ONCE)
        encode(Acknowledge{uint8_t(printed_)}, out.toPeer);
}

template <class... Fs> struct Overload : Fs... { using Fs::operator()...; };
template <class... Fs> Overload(Fs...) -> Overload<Fs...>;

void Call::packet(const Packet& p, Output& out) {
    // A called far end takes the call with its first Baudot data; one that refuses may send
    // its version and an acknowledge before the reject, so those alone wait (see tick()). An
    // answering side is opened by a caller's dial or data, not by its heartbeats alone.
    if (state_ == State::Opening && role_ == Role::Caller && ticksSinceFirstPacket_ < 0) ticksSinceFirstPacket_ = 0;
    if (state_ == State::Opening && p.type != VERSION && p.type != REJECT && p.type != END &&
        (role_ == Role::Caller ? p.type == BAUDOT_DATA : p.type != HEARTBEAT) && p.type <= ACKNOWLEDGE)
        connected(out);
    std::visit(Overload{
                   [&](const Version& v) {
                       if (versionHeard_) return;  // said once; a repeat changes nothing
                       versionHeard_ = true;
                       farName_ = v.name;
                       if (settings_.code == CodeChoice::Auto && farName_.starts_with(SOFTWARE_NAME))
                           codes_->setFarCode(FarCode::Mtk2);  // this software: the codes travel as they are
                       if (role_ == Role::Answerer && !versionSent_) {
                           encode(Version{PROTOCOL_VERSION, std::string(SOFTWARE_NAME)}, out.toPeer);
                           versionSent_ = true;
                       }
                   },
                   [&](const DirectDial& d) {
                       // This station answers every extension, and says which was dialled.
                       if (role_ == Role::Answerer) dialled_ = extensionText(d.extension).value_or("?");
                   },
                   [&](const BaudotData& b) {
                       if (!b.codes.empty()) quietSeconds_ = 0;
                       for (uint8_t code : b.codes) {
                           ++received_;
                           fromFar(code, out);
                           if (state_ == State::Ended) return;
                       }
                   },
                   [&](const Acknowledge& a) { acknowledged(a.count, out); },
                   [&](const EndCall& e) { finish({Event::Kind::EndedByFarEnd, e.reason}, out); },
                   [&](const Reject& r) { finish({Event::Kind::Rejected, rejectReasonInWords(r.reason), 0, r.reason}, out); },
                   // Heartbeat, self test, remote configuration and the types without a meaning here.
                   [](const auto&) {},
               },
               decodeCall(p));
}

void Call::fromFar(uint8_t code, Output& out) {
    std::vector<uint8_t> codes;
    const bool whoAreYou = codes_->fromFar(code, codes);
    for (uint8_t c : codes) toStation(c, out);
    if (state_ == State::Packets || state_ == State::Opening) {
        // Acknowledged as printed once all the codes it became have reached the adapter.
        perFarCode_.push_back(codes.size());
        while (!perFarCode_.empty() && perFarCode_.front() == 0) {
            perFarCode_.pop_front();
            ++printed_;
        }
    }
    if (whoAreYou) {
        out.events.push_back({Event::Kind::WhoAreYou, {}});
        sendAnswerback(out);
    }
}

void Call::toStation(uint8_t code, Output& out) {
    out.toStation.push_back(code);
    codes_->stationHeard(code);
}

void Call::echo(uint8_t code, Output& out) {
    out.echoes.push_back(code);
    codes_->stationHeard(code);
}

void Call::connected(Output& out) {
    if (role_ == Role::Answerer && !versionSent_) {
        encode(Version{PROTOCOL_VERSION, std::string(SOFTWARE_NAME)}, out.toPeer);
        versionSent_ = true;
    }
    state_ = State::Packets;
    out.events.push_back({Event::Kind::Connected, farName_});
    releaseHeld(out);
}

void Call::acknowledged(uint8_t count, Output& out) {
    // The count is modulo 256 and never goes back; one that claims more than was sent counts as
    // all printed, so that a peer counting its own way cannot stop the call for good.
    const uint64_t ahead = uint8_t(count - uint8_t(acknowledged_));
    acknowledged_ = std::min(acknowledged_ + ahead, sent_);
    releaseHeld(out);
}

void Call::send(uint8_t code, Output& out) {
    code &= telecode::CODE_MASK;
    if (state_ == State::Ended) {
        ++out.noCall;  // nothing carries it: it is not sent, so it is not echoed either
        return;
    }
    hold({code, false, true}, out);
}

void Call::hold(Held held, Output& out) {
    quietSeconds_ = 0;
    held_.push_back(held);
    if (held_.size() > HOLD_LIMIT) {
        if (state_ == State::Packets) encode(EndCall{}, out.toPeer);
        finish({Event::Kind::Stalled, {}}, out);
        return;
    }
    releaseHeld(out);
}

void Call::askWhoAreYou(Output& out) {
    if (state_ == State::Ended) return;
    hold({FIGURES_SHIFT, true, true}, out);  // the station's receiver goes to the figures with the far end
    hold({WHO_ARE_YOU, true, false}, out);   // the station would read it as its bell
}

void Call::sendAnswerback(Output& out) {
    if (state_ == State::Ended) return;
    // On a line of its own, starting in the letters: the drum's carriage return, line feed and text.
    const auto& table = telecode::encodeTable(telecode::Variant::Iso8859_5);
    uint8_t reg = 0;
    std::vector<uint8_t> codes;
    auto sink = [&](uint8_t code) { codes.push_back(code); };
    telecode::encodeKey(13, reg, table, sink);
    for (char ch : settings_.answerback) telecode::encodeChar(uint8_t(ch), reg, table, sink);
    for (uint8_t code : codes) answerbackToGo_.push_back(code);
}

void Call::characterTime(Output& out) {
    if (answerbackToGo_.empty() || state_ == State::Ended) return;
    const uint8_t code = answerbackToGo_.front();
    answerbackToGo_.pop_front();
    hold({code, false, true}, out);
}

void Call::releaseHeld(Output& out) {
    if (state_ == State::Text) {
        for (const Held& h : held_) {
            std::vector<uint8_t> going;
            if (h.raw) going.push_back(h.code);
            else codes_->fromStation(h.code, going);
            for (uint8_t code : going) out.toPeer += textOut_.feed(code);
            if (h.echo) echo(h.code, out);
        }
        if (!held_.empty()) silentSeconds_ = 0;  // the station's side is talking
        held_.clear();
        return;
    }
    if (state_ != State::Packets) return;
    std::vector<uint8_t> going;
    while (!held_.empty() && farBehind() <= WINDOW) {
        const Held h = held_.front();
        held_.pop_front();
        const std::size_t before = going.size();
        if (h.raw) {
            codes_->sentRaw(h.code);
            going.push_back(h.code);
        } else {
            codes_->fromStation(h.code, going);
        }
        sent_ += going.size() - before;
        if (h.echo) echo(h.code, out);
    }
    sendToFar(going, out);
}

void Call::sendToFar(const std::vector<uint8_t>& codes, Output& out) {
    if (!codes.empty()) encode(BaudotData{codes}, out.toPeer);
}

void Call::printed() {
    if (perFarCode_.empty()) return;
    if (--perFarCode_.front() > 0) return;
    do {
        perFarCode_.pop_front();
        ++printed_;
    } while (!perFarCode_.empty() && perFarCode_.front() == 0);
}

void Call::tick(Output& out) {
    if (state_ == State::Ended) return;
    std::vector<uint8_t> waiting;
    codes_->secondPassed(waiting);  // a figure code 10 that no next code explained is the digit 4
    if (state_ == State::Text) {
        for (uint8_t code : waiting) out.toPeer += textOut_.feed(code);
        if (++silentSeconds_ > settings_.limits.textSilence)
            finish({Event::Kind::Silent, {}, settings_.limits.textSilence}, out);
        return;
    }
    sent_ += waiting.size();
    sendToFar(waiting, out);
    if (++silentSeconds_ > settings_.limits.packetSilence) {
        if (state_ == State::Packets) encode(EndCall{}, out.toPeer);
        finish({Event::Kind::Silent, {}, settings_.limits.packetSilence}, out);
        return;
    }
    if (state_ == State::Opening) {
        // A caller: a second (two ticks, so at least one) after the far end's first packet
        // without a reject, the far end takes the call. An answerer: the caller's version.
        const bool taken = role_ == Role::Caller ? ticksSinceFirstPacket_ >= 0 && ++ticksSinceFirstPacket_ >= 2
                                                 : versionHeard_;
        if (taken) {
            connected(out);
        } else if (heardAnything_ && ++openingSeconds_ > settings_.limits.opening) {
            encode(EndCall{}, out.toPeer);
            finish({Event::Kind::OnlyHeartbeats, {}, settings_.limits.opening}, out);
            return;
        }
        if (state_ == State::Opening) return;
    }
    encode(Acknowledge{uint8_t(printed_)}, out.toPeer);
    if (++quietSeconds_ >= settings_.limits.keepAlive) hold({LETTERS_SHIFT, true, true}, out);
}

void Call::end(Output& out) {
    if (state_ == State::Ended) return;
    if (state_ != State::Text) encode(EndCall{}, out.toPeer);
    state_ = State::Ended;
    out.unsent = held_.size();
    held_.clear();
    answerbackToGo_.clear();
    out.hangUp = true;
}

void Call::connectionClosed(Output& out) {
    if (state_ == State::Ended) return;
    if (state_ == State::Text) {
        finish({Event::Kind::EndedByFarEnd, {}}, out);  // a text caller ends by closing
        return;
    }
    reader_.endOfInput();
    if (reader_.failed()) fail(reader_.fault(), out);
    else finish({Event::Kind::Lost, {}}, out);
}

void Call::fail(const std::string& fault, Output& out) {
    encode(CallPacket(Reject{std::string(REJECT_MALFORMED)}), out.toPeer);
    finish({Event::Kind::Malformed, fault}, out);
}

void Call::finish(Event event, Output& out) {
    state_ = State::Ended;
    out.unsent = held_.size();
    held_.clear();
    answerbackToGo_.clear();
    out.events.push_back(std::move(event));
    out.hangUp = true;
}

}  // namespace host::itelex
