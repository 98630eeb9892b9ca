// One i-Telex connection at a time, with its call, as the line's transport. It lives on the
// line's reader thread alone: the station's codes, the far end's codes printed, the call keys
// and the stop come to it as the driver's messages, and it answers (codes received, echoes,
// notices, what the call key does now) through the driver's way to the machine.
//
// How the connection comes about: a call to a host, a call to a number looked up in the
// directory (itelex_connection_dial.cpp), callers on a port of ours, or callers through a
// centralex relay (itelex_connection_relay.cpp). A connection our side is done with lingers
// (itelex_lingering.h); what the operator reads of the call is itelex_sentences.h. A text
// call's text is read ahead of the line into a bounded backlog (itelex_connection_text.cpp).
#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "host/calls/backoff.h"
#include "host/calls/call_log.h"
#include "host/calls/dial_target.h"
#include "host/calls/notice_counter.h"
#include "host/lines/itelex/itelex_call.h"
#include "host/lines/itelex/itelex_call_key.h"
#include "host/lines/itelex/itelex_centralex.h"
#include "host/lines/itelex/itelex_dialer.h"
#include "host/lines/itelex/itelex_lingering.h"
#include "host/lines/itelex/itelex_options.h"
#include "host/lines/itelex/itelex_registration.h"
#include "host/lines/itelex/itelex_sentences.h"
#include "host/lines/line_transport.h"
#include "host/lines/tcp_socket.h"

namespace host::itelex {

// How calls reach the station: Listen on its own port, Relay through a centralex relay, or
// None (it only dials). Every line dials whatever it is asked to, one call at a time.
enum class Reach { None, Listen, Relay };

// The connection's fixed timings; tests give short ones, as they do the call's (CallLimits).
struct ConnectionTimings {
    std::chrono::milliseconds tick{1000};         // the call's second
    std::chrono::milliseconds linger{2000};       // a socket we are done with is read out this long
    std::chrono::milliseconds hangUpFlush{2000};  // an ended call's last bytes get this long to leave
    std::chrono::milliseconds finalFlush{1000};   // what the machine said last, when it goes
    std::chrono::milliseconds character{150};     // an answerback's code a character time (50 Bd)
    std::chrono::milliseconds redialPause{30000}; // a busy or absent far end is dialled again after this
};

// Non-blocking; a small send buffer, so that what an ended call still owes a far end that reads
// nothing is little and its socket can be let go.
inline constexpr lines::SocketOptions ITELEX_SOCKETS{.smallSendBuffer = true};

class CallConnection final : public lines::LineTransport, public CallKeyTarget {
public:
    using Clock = std::chrono::steady_clock;

    // `host` and `port`: the address listened on (Listen) or the relay (Relay).
    CallConnection(Reach reach, std::string host, uint16_t port, int listenFd, ItelexOptions options,
                   ConnectionTimings timings = {});
    ~CallConnection() override;

    Echo echo() const override { return Echo::ByTransport; }
    void start(lines::LineSink& sink) override;  // machine thread, before the reader

    // The reader thread from here on.
    void send(uint8_t code) override;
    void printed(uint64_t tag) override;
    void stopping() override;
    void prepare(lines::LineWait& wait, std::size_t room) override;
    void service(const lines::LineWait& wait, std::size_t room) override;
    void finish() override;

    // CallKeyTarget
    void pressCallKey() override;
    void askWhoAreYou() override;
    void sendAnswerback() override;
    void dial(const calls::DialTarget& target) override;
    void redial() override;
    void hangUp() override;
    std::shared_ptr<CallKeyState> keyState() const override { return keyShown_; }
    std::shared_ptr<CallListeners> listeners() const override { return listeners_; }

private:
    bool callUp() const { return call_ && call_->state() != Call::State::Ended; }
    bool busy() const { return callUp() || dialer_ != nullptr; }
    void publishKey();
    // A notice for the operator; the call key's state goes first, so that it is new when read.
    void tell(std::string text) {
        publishKey();
        sink_->notice(std::move(text));
    }

    // Runs `fn` on the call that is up and acts on what it said; false when no call is up.
    template <class Fn> bool withCall(Fn fn) {
        if (!callUp()) return false;
        Call::Output out;
        fn(*call_, out);
        act(out);
        return true;
    }
    bool endCall(bool say);  // ends the call that is up (true), said to the operator when `say`
    bool stopRedial();       // a redial's pause is called off (true)
    // The call's output: bytes to the outbox (a far end that owes us more than the limit reads
    // nothing and is gone), codes to the station, echoes and the operator's sentences.
    void act(Call::Output& out);
    CallFacts facts(std::size_t unsent) const;

    void flushOutbox();
    void hangUpIfDone();
    void tick();
    void readPeer(std::size_t room);
    void peerClosed();
    void answerCaller();
    void connected(int fd, const std::string& who, bool answered);
    bool peerHungUpWithNothingLeft() const;
    void dropPeer();
    void lingerPeer();

    // itelex_connection_trace.cpp
    void traceBytes(bool in, const std::string& bytes, bool relay);
    void traceState();
    void traceNewConnection();

    // itelex_connection_text.cpp
    bool textCall() const;
    bool textToFeed(std::size_t room) const;
    void readText();
    void feedText(std::size_t room);
    void textOverflow();

    // itelex_connection_dial.cpp
    void startDial(const calls::DialTarget& target);  // the dialer starts
    void dialled();  // it is done
    bool callOff();  // a call being placed is called off (true)
    void notThrough(CallEvent::Failure failure, const std::string& reason, calls::CallEnding ending, bool said);
    // itelex_connection_relay.cpp
    void connectRelay();
    void readRelay();
    void flushRelay();
    void dropRelay(std::chrono::milliseconds wait);
    void relayOutput(CentralexLink::Output& out);
    void relayTell(const std::string& kind, std::string text);
    std::string relayName() const { return "the centralex relay " + lines::hostPort(host_, port_); }

    // itelex_connection_events.cpp: the call's events for the listeners, and its line in the log.
    void emit(CallEvent event);
    CallEvent eventOfCall(CallEvent::Kind kind) const;
    void callEvents(const Call::Output& out);
    void callOver(calls::CallEnding ending, std::string reason, bool byUs);
    void logCall(const calls::CallRecord& record);

    const Reach reach_;
    const std::string host_;  // the address listened on, or the relay
    const uint16_t port_;
    const int listenFd_;
    const ItelexOptions options_;
    const ConnectionTimings timings_;
    // The station's side of the code, kept from call to call (its receiver's register).
    const std::shared_ptr<CodeTranslator> codes_ = std::make_shared<CodeTranslator>();
    std::unique_ptr<Registration> registration_;
    lines::LineSink* sink_ = nullptr;
    bool stopping_ = false;
    const std::shared_ptr<CallKeyState> keyShown_ = std::make_shared<CallKeyState>();  // machine thread's
    CallKeyState keyPublished_;  // what was last sent to it
    const std::shared_ptr<CallListeners> listeners_ = std::make_shared<CallListeners>();  // machine thread's

    // What is known of the dial or call under way, for its events and its line in the log.
    struct Current {
        calls::CallRecord record;
        calls::DialTarget target;
        bool connected = false;
        bool viaRelay = false;
        bool textStation = false;
        Clock::time_point began{};
        uint8_t rxRegister = 1;  // how the station's receiver reads the codes, for FarText
    };
    std::optional<Current> current_;
    std::optional<calls::DialTarget> target_;  // the last one dialled
    std::optional<calls::DialTarget> dialNext_;  // asked for, started on the reader's next round
    int redialsLeft_ = 0;
    int redialTry_ = 0;
    std::optional<Clock::time_point> redialAt_;
    bool toldCallLog_ = false;  // the operator knows the call log cannot be written
    Clock::time_point nextCharacter_{};
    std::optional<Call> call_;
    uint64_t connection_ = 0;  // the connection the call belongs to (the tag of its codes)
    std::string farEnd_;       // who is at the other end, for the operator
    std::string outbox_;       // bytes for the far end of this connection
    bool hangUp_ = false;      // close the connection once the outbox is out, or at closeBy_
    Clock::time_point closeBy_{};
    std::unique_ptr<Dialer> dialer_;  // a call being placed
    std::size_t dialerAt_ = SIZE_MAX;
    bool toldNoCall_ = false;       // the operator knows that typing goes nowhere now
    bool plainText_ = false;        // the number looked up is a text station
    uint8_t dialledExtension_ = 0;  // the extension the directory gave

    TextBacklog textWaiting_;  // a text call's text read ahead of the line
    bool textGone_ = false;    // the text caller has closed: what it sent is printed, then the call ends

    // Relay: the link while it waits for a call, on a connection of its own, so that a caller
    // through it while the station dials or has a call is turned away busy.
    std::optional<CentralexLink> link_;
    int relayFd_ = -1;
    std::string relayOutbox_;
    std::size_t relayAt_ = SIZE_MAX;
    Clock::time_point relayAgainAt_{};
    Clock::time_point relayTick_{};
    calls::Backoff refusals_ = calls::refusalBackoff();
    calls::ReconnectPacer pacer_;
    calls::NoticeCounter repeated_;
    int peerFd_ = -1;
    Clock::time_point nextTick_{};
    Clock::time_point windowEnd_{};
    std::size_t readInWindow_ = 0;
    lines::AcceptPause pause_;
    std::size_t listenAt_ = SIZE_MAX, peerAt_ = SIZE_MAX;
    LingeringSockets lingering_;

    // The trace's own reading of the bytes each way.
    PacketReader traceIn_, traceOut_;
    std::string relayIn_, relayOut_;
    std::optional<Call::State> tracedState_;
};

}  // namespace host::itelex
