#include "host/lines/itelex/itelex_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/lines/itelex/itelex_codec.h"

namespace host::itelex {

using lines::msUntil;

namespace {

constexpr std::size_t READ_CHUNK = 256;      // bytes taken from the connection at a time, at most
constexpr std::size_t OUTBOX_LIMIT = 65536;  // bytes a far end that reads nothing may owe us
// Bytes that carry no codes (heartbeats, acknowledges) are read no faster than this, so a flood
// of them costs next to nothing; a line's own traffic is a few hundred bytes a second.
constexpr auto READ_WINDOW = std::chrono::milliseconds(100);
constexpr std::size_t READ_BUDGET = 1600;  // bytes a window

// Only this computer reaches a station that listens here.
bool loopbackOnly(const std::string& address) {
    return address.starts_with("127.") || address == "::1" || address == "localhost";
}

}  // namespace

CallConnection::CallConnection(Reach reach, std::string host, uint16_t port, int listenFd, ItelexOptions options,
                               ConnectionTimings timings)
    : reach_(reach),
      host_(std::move(host)),
      port_(port),
      listenFd_(listenFd),
      options_(std::move(options)),
      timings_(timings),
      lingering_(timings.linger) {}

CallConnection::~CallConnection() {
    registration_.reset();
    dialer_.reset();
    dropPeer();
    if (relayFd_ >= 0) ::close(relayFd_);
    lingering_.closeAll();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void CallConnection::start(lines::LineSink& sink) {
    sink_ = &sink;
    if (reach_ == Reach::Listen && options_.number && options_.pin)
        registration_ = std::make_unique<Registration>(
            options_.directory, *options_.number, *options_.pin, port_,
            [&sink](std::string text) { sink.notice(std::move(text)); }, std::chrono::hours(1),
            sink.tracing() ? [&sink](const std::string& text) { sink.trace(text); } : std::function<void(const std::string&)>());
    // Others reach a station on the loopback address from this computer only: its entry in the
    // directory would name a port nobody can call.
    if (reach_ == Reach::Listen && options_.number && options_.pin && loopbackOnly(host_))
        sink.report("i-Telex: the station listens on " + host_ +
                    " only, so no other computer can call it under its number; listen on an address others reach, "
                    "for example --itelex-listen 0.0.0.0:" + std::to_string(port_));
    if (options_.callAtStart) {
        redialsLeft_ = options_.redials;
        dialNext_ = options_.callAtStart;
    }
}

// What the call key does now goes to the machine's side whenever it changes.
void CallConnection::publishKey() {
    CallKeyState now;
    if (callUp()) now.action = "end the call";
    else if (dialer_ || dialNext_) now.action = "call off the call";
    else if (redialAt_) now.action = "stop the redial";
    else if (target_) now.action = "call again";
    now.callUp = callUp();
    now.dialling = dialer_ || dialNext_ || redialAt_;
    now.hasTarget = target_.has_value();
    if (now == keyPublished_) return;
    keyPublished_ = now;
    sink_->toMachine([shown = keyShown_, now] { *shown = now; });
}

// --- The machine's messages ---

// With no call up nothing carries the station's codes: they are not echoed, so the screen
// does not show them as sent, and the operator hears so once.
void CallConnection::send(uint8_t code) {
    if (withCall([code](Call& call, Call::Output& out) { call.send(code, out); })) return;
    if (toldNoCall_) return;
    toldNoCall_ = true;
    tell("i-Telex: no call is up: what is typed now is not sent");
}

void CallConnection::printed(uint64_t tag) {
    if (callUp() && tag == connection_) call_->printed();
}

void CallConnection::stopping() {
    stopping_ = true;
    dialNext_.reset();
    redialAt_.reset();
    callOff();  // a call being placed is called off
    registration_.reset();  // its thread says nothing more once the machine goes
    endCall(false);         // the machine stops: the far end hears the end of the call
}

// F11: ends the call that is up, or calls off the dial or its redial; with none, dials the last
// target again.
void CallConnection::pressCallKey() {
    if (endCall(true) || callOff() || stopRedial()) return publishKey();
    redial();
}

void CallConnection::hangUp() {
    if (endCall(true) || callOff() || stopRedial()) publishKey();
}

void CallConnection::redial() {
    if (target_) dial(*target_);
}

void CallConnection::dial(const calls::DialTarget& target) {
    if (stopping_) return;
    if (callUp()) {
        tell("i-Telex: a call is up: " + target.describe() + " is not dialled (end the call first with F11)");
        return;
    }
    // Dialling something else stops what was being dialled, and its redials.
    callOff();
    redialAt_.reset();
    redialTry_ = 0;
    redialsLeft_ = options_.redials;
    dialNext_ = target;
    publishKey();
}

bool CallConnection::stopRedial() {
    if (!redialAt_) return false;
    redialAt_.reset();
    tell("i-Telex: the redial of " + (target_ ? target_->describe() : std::string("the call")) + " is stopped");
    return true;
}

void CallConnection::askWhoAreYou() {
    withCall([](Call& call, Call::Output& out) { call.askWhoAreYou(out); });
}

void CallConnection::sendAnswerback() {
    withCall([](Call& call, Call::Output& out) { call.sendAnswerback(out); });
}

bool CallConnection::endCall(bool say) {
    const std::string who = farEnd_;
    if (!withCall([](Call& call, Call::Output& out) { call.end(out); })) return false;
    if (say)
        tell("i-Telex: call with " + who + " ended" +
             (reach_ == Reach::Listen ? "; waiting for the next call on port " + std::to_string(port_)
              : reach_ == Reach::Relay ? "; waiting for the next call through the relay" : ""));
    callOver(calls::CallEnding::Here, "ended here", true);
    return true;
}

// --- What the call says ---

CallFacts CallConnection::facts(std::size_t unsent) const {
    CallFacts f;
    f.answered = current_ && current_->record.direction == calls::CallDirection::In;
    f.farEnd = farEnd_;
    if (call_) {
        f.dialled = call_->dialled();
        f.code = call_->farCode();
    }
    f.answerback = options_.call.answerback;
    f.unsent = unsent;
    if (reach_ == Reach::Listen) f.next = CallFacts::Next::WaitOnPort;
    if (reach_ == Reach::Relay) f.next = CallFacts::Next::WaitThroughRelay;
    f.port = port_;
    return f;
}

void CallConnection::act(Call::Output& out) {
    traceBytes(false, out.toPeer, false);
    traceState();
    outbox_ += out.toPeer;
    out.toPeer.clear();
    if (outbox_.size() > OUTBOX_LIMIT && callUp()) call_->connectionClosed(out);
    if (out.hangUp && !hangUp_) {
        hangUp_ = true;
        closeBy_ = Clock::now() + timings_.hangUpFlush;
    }
    if (!out.toStation.empty()) sink_->received(out.toStation.data(), out.toStation.size(), connection_);
    for (uint8_t code : out.echoes) sink_->echo(code);
    const CallFacts told = facts(out.unsent);
    for (const auto& event : out.events) {
        std::string said = sentence(event, told);
        const bool offered = (event.kind == Call::Event::Kind::Rejected && current_ && !current_->connected &&
                              (event.code == "occ" || event.code == "abs") && redialsLeft_ == 0);
        if (offered) said += "; F11 or Ctrl+A r calls again";
        tell(std::move(said));
    }
    callEvents(out);
    flushOutbox();
    publishKey();
}

// --- The reader's wait ---

void CallConnection::prepare(lines::LineWait& wait, std::size_t room) {
    const bool sending = !outbox_.empty();
    listenAt_ = peerAt_ = dialerAt_ = relayAt_ = SIZE_MAX;
    if (dialNext_) wait.within(0);
    if (redialAt_) wait.within(msUntil(*redialAt_));
    if (call_ && call_->answerbackGoing()) wait.within(msUntil(nextCharacter_));
    if (dialer_) dialerAt_ = wait.add(dialer_->readyFd(), POLLIN);
    if (listenFd_ >= 0) {
        if (pause_.paused()) wait.within(pause_.msLeft());
        else listenAt_ = wait.add(listenFd_, POLLIN);
    }
    if (peerFd_ >= 0) {
        // The connection is read only while the driver has room for its codes (a byte may make
        // two codes of text), and within the byte budget.
        const bool budgetLeft = Clock::now() >= windowEnd_ || readInWindow_ < READ_BUDGET;
        if (!budgetLeft) wait.within(msUntil(windowEnd_));
        // A text call is read ahead of the line, into its bounded backlog.
        const bool readAhead = textCall() && !textGone_;
        const short events = short((readAhead || (room > 0 && budgetLeft) ? POLLIN : 0) | (sending ? POLLOUT : 0));
        if (events) peerAt_ = wait.add(peerFd_, events);
        if (textToFeed(room)) wait.within(0);
        wait.within(msUntil(nextTick_));
        if (hangUp_) wait.within(sending ? msUntil(closeBy_) : 0);
    }
    if (relayFd_ >= 0) {
        relayAt_ = wait.add(relayFd_, short(POLLIN | (relayOutbox_.empty() ? 0 : POLLOUT)));
        wait.within(msUntil(relayTick_));
    } else if (reach_ == Reach::Relay && !(current_ && current_->viaRelay)) {
        wait.within(msUntil(relayAgainAt_));
    }
    lingering_.prepare(wait);
}

void CallConnection::service(const lines::LineWait& wait, std::size_t room) {
    flushOutbox();
    flushRelay();
    hangUpIfDone();
    const auto now = Clock::now();
    if (dialNext_ && !stopping_) {
        const calls::DialTarget target = *dialNext_;
        dialNext_.reset();
        if (callUp()) tell("i-Telex: a call is up: " + target.describe() + " is not dialled (end the call first with F11)");
        else startDial(target);
        return publishKey();
    }
    if (redialAt_ && now >= *redialAt_) {
        redialAt_.reset();
        if (target_ && !busy() && !stopping_) {
            ++redialTry_;
            tell("i-Telex: dialling " + target_->describe() + " again (try " + std::to_string(redialTry_ + 1) + " of " +
                 std::to_string(options_.redials + 1) + ")");
            startDial(*target_);
        }
    }
    if (dialer_ && wait.revents(dialerAt_)) dialled();
    if (relayFd_ >= 0 && (wait.revents(relayAt_) & (POLLIN | POLLHUP | POLLERR))) readRelay();
    if (relayFd_ >= 0 && now >= relayTick_) {
        relayTick_ = now + timings_.tick;
        CentralexLink::Output out;
        link_->tick(out);
        relayOutput(out);
    }
    if (reach_ == Reach::Relay && relayFd_ < 0 && !(current_ && current_->viaRelay) && !stopping_ &&
        Clock::now() >= relayAgainAt_)
        connectRelay();
    for (auto& counted : repeated_.tick(now)) tell(std::move(counted));
    if (call_ && call_->answerbackGoing() && now >= nextCharacter_) {
        nextCharacter_ = now + timings_.character;
        withCall([](Call& call, Call::Output& out) { call.characterTime(out); });
    }
    if (peerFd_ >= 0 && Clock::now() >= nextTick_) tick();
    lingering_.service(wait);
    if (peerFd_ >= 0 && (wait.revents(peerAt_) & (POLLIN | POLLHUP | POLLERR)) && (room > 0 || textCall()))
        readPeer(room);
    feedText(room);
    if (listenAt_ != SIZE_MAX && wait.revents(listenAt_)) answerCaller();
    publishKey();
}

void CallConnection::finish() {
    // The machine is going: what it said last goes out, within a short while.
    const auto until = Clock::now() + timings_.finalFlush;
    while (peerFd_ >= 0 && !outbox_.empty() && Clock::now() < until) {
        pollfd out{peerFd_, POLLOUT, 0};
        ::poll(&out, 1, 100);
        flushOutbox();
    }
    if (peerFd_ >= 0) ::shutdown(peerFd_, SHUT_WR);
    dropPeer();
    if (relayFd_ >= 0) closeNow(relayFd_);
    relayFd_ = -1;
    lingering_.closeAll();
}

// --- The connection ---

void CallConnection::flushOutbox() {
    if (peerFd_ >= 0 && !lines::sendQueued(peerFd_, outbox_)) peerClosed();
}

// An ended call's connection is closed once its last bytes are out, or after a short while
// whatever the far end does.
void CallConnection::hangUpIfDone() {
    if (!hangUp_) return;
    if (peerFd_ >= 0 && !outbox_.empty() && Clock::now() < closeBy_) return;
    hangUp_ = false;
    outbox_.clear();
    lingerPeer();
}

void CallConnection::connected(int fd, const std::string& who, bool answered) {
    peerFd_ = fd;
    nextTick_ = Clock::now() + timings_.tick;
    traceNewConnection();
    ++connection_;
    outbox_.clear();
    hangUp_ = false;
    farEnd_ = who;
    toldNoCall_ = false;
    textWaiting_.clear();
    textGone_ = false;
    CallSettings settings = options_.call;
    settings.plainText = plainText_ && !answered;
    call_.emplace(answered ? Call::Role::Answerer : Call::Role::Caller, answered ? 0 : dialledExtension_, settings,
                  codes_);
    Call::Output out;
    call_->start(out);
    act(out);
}

void CallConnection::tick() {
    nextTick_ = Clock::now() + timings_.tick;
    withCall([](Call& call, Call::Output& out) { call.tick(out); });
}

void CallConnection::readPeer(std::size_t room) {
    if (textCall()) return readText();
    const auto now = Clock::now();
    if (now >= windowEnd_) {
        windowEnd_ = now + READ_WINDOW;
        readInWindow_ = 0;
    }
    const std::size_t want = std::min({READ_CHUNK, std::max<std::size_t>(1, room / 2), READ_BUDGET - readInWindow_});
    uint8_t buffer[READ_CHUNK];
    const ssize_t n = ::recv(peerFd_, buffer, want, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) return peerClosed();
    readInWindow_ += std::size_t(n);
    traceBytes(true, std::string(reinterpret_cast<const char*>(buffer), std::size_t(n)), false);
    withCall([&](Call& call, Call::Output& out) { call.received(buffer, std::size_t(n), out); });
}

void CallConnection::peerClosed() {
    dropPeer();
    hangUp_ = false;
    outbox_.clear();
    withCall([](Call& call, Call::Output& out) { call.connectionClosed(out); });
    hangUp_ = false;  // nothing is left to close
}

void CallConnection::answerCaller() {
    // A caller that has hung up, and whose codes have all been taken, is no longer busy; nor is
    // a call that has ended while its last bytes wait for a far end that does not read them.
    if (peerFd_ >= 0 && (!textCall() || textWaiting_.empty()) && peerHungUpWithNothingLeft()) peerClosed();
    if (peerFd_ >= 0 && hangUp_ && !callUp()) lingerPeer();
    std::string who;
    const int fd = lines::acceptCaller(listenFd_, ITELEX_SOCKETS, who);
    if (fd < 0) {
        if (pause_.failed(errno) && pause_.firstInARow())
            tell("i-Telex: no file descriptor left to answer a call; trying again every second");
        return;
    }
    pause_.succeeded();
    if (peerFd_ < 0 && !busy()) {
        current_ = Current{};
        current_->record.direction = calls::CallDirection::In;
        current_->record.start = std::chrono::system_clock::now();
        current_->began = Clock::now();
        const std::size_t colon = who.rfind(':');
        current_->record.host = who.substr(0, colon);
        if (colon != std::string::npos) current_->record.port = uint16_t(std::atoi(who.c_str() + colon + 1));
        return connected(fd, who, true);
    }
    std::string reject;
    encode(CallPacket(Reject{"occ"}), reject);
    (void)::send(fd, reject.data(), reject.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    lingering_.close(fd);
    // Said from this side: the caller was told we are busy ("occ"); the call that is up goes on.
    tell("i-Telex: a call from " + who + " was turned away as busy (occ); " +
         (callUp() ? "the call goes on" : "the station is dialling"));
    calls::CallRecord away;
    away.start = std::chrono::system_clock::now();
    away.direction = calls::CallDirection::In;
    const std::size_t colon = who.rfind(':');
    away.host = who.substr(0, colon);
    if (colon != std::string::npos) away.port = uint16_t(std::atoi(who.c_str() + colon + 1));
    away.ending = calls::CallEnding::TurnedAway;
    away.reason = "busy (occ)";
    logCall(away);
}

bool CallConnection::peerHungUpWithNothingLeft() const {
    char byte;
    const ssize_t n = ::recv(peerFd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

void CallConnection::dropPeer() {
    if (peerFd_ >= 0) ::close(peerFd_);
    peerFd_ = -1;
}

// Our side is done with the connection: the far end reads what we sent before it sees the end.
void CallConnection::lingerPeer() {
    if (peerFd_ >= 0) lingering_.close(peerFd_);
    peerFd_ = -1;
}

}  // namespace host::itelex
