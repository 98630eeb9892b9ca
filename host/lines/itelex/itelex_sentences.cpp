/*
 * Builds the operator's sentence for a call event in two steps: the switch words the event itself,
 * then the shared endings tell what was left unsent and what the station does next. The result
 * depends on the two arguments alone. Events that leave the call up return before the endings.
 */
#include "host/lines/itelex/itelex_sentences.h"

namespace host::itelex {

// Only an "s" is added, so `one` must be a word with a regular plural; 0 takes it too: "0 codes".
std::string plural(std::size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

std::string sentence(const Call::Event& event, const CallFacts& facts) {
    using Kind = Call::Event::Kind;
    const std::string& farEnd = facts.farEnd;
    std::string text = "i-Telex: ";
    // Taken as true unless a case clears it, so a new kind of event that leaves the call up must
    // clear it too, or it gets the endings of a finished call.
    bool ended = true;
    switch (event.kind) {
    case Kind::Connected:
        ended = false;
        text += (facts.answered ? "call from " : "connected to ") + farEnd + " (" +
                (event.detail.empty() ? std::string("its software gave no name") : event.detail) + ")";
        // For example "i-Telex: call from X (its software gave no name), extension 12 dialled;
        // ITA2: Cyrillic goes out in Latin letters".
        if (!facts.dialled.empty()) text += ", extension " + facts.dialled + " dialled";
        text += facts.code == FarCode::Mtk2 ? "; the codes pass as they are (MTK-2)"
                                            : "; ITA2: Cyrillic goes out in Latin letters";
        break;
    case Kind::TextCaller:
        ended = false;
        text += "text call from " + farEnd + " (no i-Telex packets: plain text both ways)";
        break;
    case Kind::Rejected: text += farEnd + " rejected the call: " + event.detail; break;
    case Kind::EndedByFarEnd:
        text += farEnd + " ended the call" + (event.detail.empty() ? "" : " (\"" + event.detail + "\")");
        break;
    case Kind::Malformed: text += "malformed packet from " + farEnd + ": " + event.detail + "; call rejected"; break;
    case Kind::Lost: text += "connection to " + farEnd + " lost"; break;
    case Kind::Silent:
        text += "nothing heard from " + farEnd + " for " + plural(std::size_t(event.seconds), "second") + "; call ended";
        break;
    case Kind::OnlyHeartbeats:
        text += farEnd + " sent nothing but heartbeats for " + plural(std::size_t(event.seconds), "second") +
                "; call ended";
        break;
    case Kind::Stalled:
        text += farEnd + " printed nothing while " + std::to_string(HOLD_LIMIT) + " codes waited; call ended";
        break;
    case Kind::WhoAreYou:
        ended = false;
        text += farEnd + " asked who we are; the answerback went out: " + facts.answerback;
        break;
    }
    if (!ended) return text;
    // The endings add up in this order: with 3 codes held and a listening port of 134, "; 3 codes
    // not sent; waiting for the next call on port 134". With nothing held and Next::Nothing the
    // sentence stays as the switch left it.
    if (facts.unsent > 0) text += "; " + plural(facts.unsent, "code") + " not sent";
    if (facts.next == CallFacts::Next::WaitOnPort) text += "; waiting for the next call on port " + std::to_string(facts.port);
    if (facts.next == CallFacts::Next::WaitThroughRelay) text += "; waiting for the next call through the relay";
    return text;
}

}  // namespace host::itelex
