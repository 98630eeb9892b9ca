// One call on the i-Telex network, as a state machine of its own: it is told what arrives on
// the connection, what the station sends, when a received code has reached the adapter and
// when a second has passed, and says what to send, what to hand the station, which of the
// station's codes to echo and what the operator should hear of. It does no I/O and keeps no
// clock.
//
// The caller sends its version and a direct dial; the answering side answers with its version.
// Then both send Baudot data, and each acknowledges how many received codes it has printed:
// once a second, and at once when 16 or more are waiting. A far end more than 16 codes behind
// gets no further codes until it catches up; the station's codes wait here meanwhile, and so
// do their echoes, so the station slows to the far end's pace. A first byte that is no packet
// type makes a text call (a person with a plain TCP client).
//
// The codes go through a CodeTranslator (itelex_ita2.h): ITA2 unless the far end's version
// names this software, or as the operator chose. A who-are-you from an ITA2 far end is
// answered with the station's answerback; a call quiet for 9 minutes gets a letters shift, so
// that the far end's teleprinter keeps its motor running.
//
// Being liberal in what it takes: empty packets carry nothing, long Baudot packets are taken
// whole, unknown types (the self test among them) are skipped, and a caller is connected only
// at the far end's first Baudot data, or once a second or two has passed after its first packet
// without a reject (a far end that refuses sends its version, an acknowledge, then the reject).
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/lines/itelex/itelex_ita2.h"
#include "host/lines/itelex/itelex_packet.h"
#include "host/lines/itelex/itelex_text.h"

namespace host::itelex {

inline constexpr std::size_t WINDOW = 16;         // codes a far end may be behind before the rest wait
inline constexpr std::size_t ACK_AT_ONCE = 16;    // codes waiting to be printed that call for an acknowledge now
inline constexpr std::size_t HOLD_LIMIT = 1024;   // codes held for a far end that prints nothing (about 20 minutes of a station's time-outs)
inline constexpr int SILENCE_LIMIT_SECONDS = 30;  // a packet call with nothing heard for longer is lost
inline constexpr std::string_view SOFTWARE_NAME = "ZELTAR";
inline constexpr std::string_view REJECT_MALFORMED = "der";  // our side cannot follow the far end
inline constexpr std::size_t MAX_ANSWERBACK = 20;

enum class CodeChoice { Auto, Ita2, Mtk2 };

// The time-outs of a call, in seconds; tests give short ones.
struct CallLimits {
    int packetSilence = SILENCE_LIMIT_SECONDS;  // a packet call with nothing heard
    int textSilence = 120;                      // a text call with nothing typed either way
    int opening = 30;                           // a caller that says nothing but heartbeats
    int keepAlive = 9 * 60;                     // no codes either way: a letters shift goes out
};

struct CallSettings {
    CodeChoice code = CodeChoice::Auto;
    bool plainText = false;  // a caller to a text station: no packets, plain text both ways
    std::string answerback = std::string(SOFTWARE_NAME);  // capitals, digits and what the code carries
    CallLimits limits;
};

class Call {
public:
    enum class Role { Caller, Answerer };
    enum class State { Opening, Packets, Text, Ended };

    struct Event {
        enum class Kind {
            Connected,      // detail: the far end's software name ("" when it sent none)
            TextCaller,     // a plain text connection
            Rejected,       // detail: the reason in words
            EndedByFarEnd,  // detail: the reason the far end gave, if any (a text caller closed)
            Malformed,      // detail: what was wrong; we rejected the call
            Lost,           // the connection closed without an end
            Silent,         // seconds: how long nothing was heard
            Stalled,        // the far end printed nothing while HOLD_LIMIT codes waited for it
            OnlyHeartbeats, // seconds: how long a caller sent nothing but heartbeats
            WhoAreYou,      // the far end asked who we are; the answerback went out
        };
        Kind kind;
        std::string detail;
        int seconds = 0;
        std::string code;  // Rejected: the far end's reason as it sent it ("occ", "abs")
    };

    // What one step asks of the back end, in order of each list.
    struct Output {
        std::string toPeer;              // bytes for the connection
        std::vector<uint8_t> toStation;  // codes from the far end for the adapter
        std::vector<uint8_t> echoes;     // the station's codes that went out: echo them now
        std::vector<Event> events;       // for the operator
        bool hangUp = false;             // close the connection once toPeer is sent
        std::size_t unsent = 0;          // the call ended with this many of the station's codes held
        std::size_t noCall = 0;          // codes the station sent with no call up: not sent, not echoed
    };

    // `extension`: the direct dial byte a caller sends (0 for none). `codes`: the registers of
    // the station's side, kept from one call to the next (a new one when none is given).
    Call(Role role, uint8_t extension = 0, CallSettings settings = {}, std::shared_ptr<CodeTranslator> codes = nullptr);

    void start(Output& out);  // the connection is up: a caller sends its version and direct dial
    void received(const uint8_t* bytes, std::size_t size, Output& out);
    void connectionClosed(Output& out);  // the far end closed or the connection broke
    void send(uint8_t code, Output& out);  // the station put a code on the line
    void printed();             // one code from the far end has reached the adapter
    void tick(Output& out);     // about a second has passed
    void end(Output& out);      // the operator or the machine ends the call
    void askWhoAreYou(Output& out);   // ITA2's who-are-you to the far end
    void sendAnswerback(Output& out); // the station's answerback, as its drum would send it
    // A character time has passed: the next code of an answerback goes out (a drum sends one
    // code a character time, not the whole answerback at once).
    void characterTime(Output& out);
    bool answerbackGoing() const { return !answerbackToGo_.empty(); }

    State state() const { return state_; }
    Role role() const { return role_; }
    FarCode farCode() const { return codes_->farCode(); }
    // The extension a caller dialled, as digits ("" none).
    const std::string& dialled() const { return dialled_; }
    std::size_t held() const { return held_.size(); }
    // How far the far end is behind what we sent, by its last acknowledge.
    std::size_t farBehind() const { return std::size_t(sent_ - acknowledged_); }
    std::size_t waitingToPrint() const { return std::size_t(received_ - printed_); }

private:
    struct Held {
        uint8_t code;
        bool raw;   // the line's own code: to the far end as it is
        bool echo;  // shown to the station when it goes
    };
    void packet(const Packet& p, Output& out);
    void connected(Output& out);
    void acknowledged(uint8_t count, Output& out);
    void hold(Held held, Output& out);
    void releaseHeld(Output& out);
    void fromFar(uint8_t code, Output& out);
    void toStation(uint8_t code, Output& out);
    void echo(uint8_t code, Output& out);
    void sendToFar(const std::vector<uint8_t>& codes, Output& out);
    void fail(const std::string& fault, Output& out);
    void finish(Event event, Output& out);

    const Role role_;
    const uint8_t extension_;
    const CallSettings settings_;
    std::shared_ptr<CodeTranslator> codes_;
    State state_ = State::Opening;
    bool versionSent_ = false;
    bool versionHeard_ = false;
    bool heardAnything_ = false;
    std::string farName_;
    std::string dialled_;
    PacketReader reader_;
    TextToCodes textIn_;
    CodesToText textOut_;
    std::deque<Held> held_;
    std::deque<uint8_t> answerbackToGo_;  // the answerback's codes, one a character time
    uint64_t sent_ = 0, acknowledged_ = 0;  // codes sent, and printed by the far end's word
    uint64_t received_ = 0, printed_ = 0;   // far-end codes received, and printed (all they became reached the adapter)
    std::deque<std::size_t> perFarCode_;    // codes for the adapter still to go, per far-end code not yet printed
    int silentSeconds_ = 0;   // nothing heard
    int openingSeconds_ = 0;  // not yet connected
    int ticksSinceFirstPacket_ = -1;  // a caller's wait for a reject after the far end's first packet
    int quietSeconds_ = 0;    // no codes either way
};

}  // namespace host::itelex
