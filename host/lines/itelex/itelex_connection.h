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

enum class Reach { Host, Number, Listen, Relay };

// The connection's fixed timings; tests give short ones, as they do the call's (CallLimits).
struct ConnectionTimings {
    std::chrono::milliseconds tick{1000};         // the call's second
    std::chrono::milliseconds linger{2000};       // a socket we are done with is read out this long
    std::chrono::milliseconds hangUpFlush{2000};  // an ended call's last bytes get this long to leave
    std::chrono::milliseconds finalFlush{1000};   // what the machine said last, when it goes
};

// Non-blocking; a small send buffer, so that what an ended call still owes a far end that reads
// nothing is little and its socket can be let go.
inline constexpr lines::SocketOptions ITELEX_SOCKETS{.smallSendBuffer = true};

class CallConnection final : public lines::LineTransport, public CallKeyTarget {
public:
    using Clock = std::chrono::steady_clock;

    CallConnection(Reach reach, std::string host, uint16_t port, uint8_t extension, int listenFd, ItelexOptions options,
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
    std::shared_ptr<CallKeyState> keyState() const override { return keyShown_; }

private:
    bool callUp() const { return call_ && call_->state() != Call::State::Ended; }
    std::string target() const;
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
    void connected(int fd, const std::string& who);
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
    void dial();     // the dialer starts
    void dialled();  // it is done
    bool callOff();  // a call being placed is called off (true)
    // itelex_connection_relay.cpp
    void connectRelay();
    void relayOutput(CentralexLink::Output& out);

    const Reach reach_;
    const bool listening_;
    const std::string host_;  // Number: the number
    const uint16_t port_;
    const uint8_t extension_;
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

    std::optional<Call> call_;
    uint64_t connection_ = 0;  // the connection the call belongs to (the tag of its codes)
    std::string farEnd_;       // who is at the other end, for the operator
    std::string outbox_;       // bytes for the far end of this connection
    bool hangUp_ = false;      // close the connection once the outbox is out, or at closeBy_
    Clock::time_point closeBy_{};
    bool dialWanted_ = false;
    bool dialing_ = false;
    std::unique_ptr<Dialer> dialer_;  // a call being placed
    std::size_t dialerAt_ = SIZE_MAX;
    bool toldNoCall_ = false;       // the operator knows that typing goes nowhere now
    bool plainText_ = false;        // the number looked up is a text station
    uint8_t dialledExtension_ = 0;  // the extension the directory gave

    TextBacklog textWaiting_;  // a text call's text read ahead of the line
    bool textGone_ = false;    // the text caller has closed: what it sent is printed, then the call ends

    std::optional<CentralexLink> link_;  // Relay: the link while it waits for a call
    Clock::time_point relayAgainAt_{};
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
