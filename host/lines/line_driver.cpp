#include "host/lines/line_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/lines/line_trace_words.h"
#include "telecode/telecode.h"

namespace host::lines {
namespace {

// The station hears its own code from the line (not from a device's loop): the code holds the
// line from when it is written until its echo is back or the transport has held it.
bool echoesOwnCodes(LineTransport::Echo echo) {
    return echo == LineTransport::Echo::WhenSent || echo == LineTransport::Echo::ByTransport;
}

}  // namespace

LineDriver::LineDriver(std::unique_ptr<LineTransport> transport) : transport_(std::move(transport)) {}

LineDriver::~LineDriver() {
    detach();
    *self_ = nullptr;
}

// A line whose reader cannot start says so and stays unattached: it takes no code, and its
// transport, never started, is touched no more.
void LineDriver::attach(machine::Edge& edge) {
    if (edge_) return;
    const bool reader = transport_->hasReader();
    if (reader && !inbox_.usable()) {
        edge.report("line: cannot start its reader (no descriptor left for its inbox); the line takes no code");
        return;
    }
    if (reader && ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        edge.report(std::string("line: cannot start its reader (") + std::strerror(errno) + "); the line takes no code");
        return;
    }
    edge_ = &edge;
    transport_->start(*this);
    if (!reader) return;
    try {
        reader_ = std::thread([this] { readLoop(); });
    } catch (const std::system_error& e) {
        edge.report(std::string("line: cannot start its reader (") + e.what() + "); the line takes no code");
        for (int& fd : wakePipe_) {
            ::close(fd);
            fd = -1;
        }
        edge_ = nullptr;
    }
}

void LineDriver::detach() {
    if (reader_.joinable()) {
        toTransport([this] { transport_->stopping(); });
        stopWanted_ = true;
        wake();
        reader_.join();
    }
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    landing_.cancel();  // codes still on their way arrive nowhere
    ownCodes_.clear();
    farCodes_.clear();
    nextFar_.reset();
    holding_ = 0;
    edge_ = nullptr;
}

void LineDriver::toTransport(std::function<void()> fn) {
    if (!edge_) return;
    if (!reader_.joinable()) return fn();  // the machine's own line: its thread is this one
    {
        std::lock_guard lock(messagesMutex_);
        messages_.push_back(std::move(fn));
    }
    wake();
}

// --- The station's codes ---

void LineDriver::transmitStarted(uint8_t code) {
    if (!edge_) return;
    code &= telecode::CODE_MASK;
    if (trace_) traceAtMachine("the station writes " + codeInWords(code, writtenRegister_));
    if (transport_->writesAtStart()) toTransport([this, code] { transport_->send(code); });
    if (!echoesOwnCodes(transport_->echo())) return;
    ++holding_;
    startedNotSent_ = true;
    holdTheLine();
}

void LineDriver::transmit(uint8_t code) {
    if (!edge_) return;
    code &= telecode::CODE_MASK;
    const LineTransport::Echo echo = transport_->echo();
    if (trace_ && !startedNotSent_ && !transport_->writesAtStart())
        traceAtMachine("the station writes " + codeInWords(code, writtenRegister_));
    if (echoesOwnCodes(echo) && !startedNotSent_) {  // written and sent at once, as far as we know
        ++holding_;
        holdTheLine();
    }
    startedNotSent_ = false;
    switch (echo) {
    case LineTransport::Echo::WhenSent:
        // The adapter has just shifted the code's last stop bit out: on a teleprinter loop the
        // station's own receiver has taken in the same bits meanwhile.
        toTransport([this, code] { transport_->send(code); });
        ownCodes_.push_back(code);
        releaseTheLine();
        return;
    case LineTransport::Echo::ByTransport:
        // The transport echoes the code if it went; either way the line is free again after.
        toTransport([this, code] {
            transport_->send(code);
            toMachine([this] { releaseTheLine(); });
        });
        return;
    case LineTransport::Echo::ByDevice:
        if (!transport_->writesAtStart()) toTransport([this, code] { transport_->send(code); });
        return;
    case LineTransport::Echo::Never:
        return;
    }
}

void LineDriver::configure(const machine::LineFrame& frame) {
    const uint64_t ns = frame.characterNs();
    if (ns == 0) return;
    characterNs_ = ns;
    inbox_.setCharacterNs(ns);
    if (!reader_.joinable()) return transport_->configure(frame);  // no other thread has it
    toTransport([this, frame] { transport_->configure(frame); });
}

// --- What the transport asks ---

void LineDriver::received(const uint8_t* codes, std::size_t count, uint64_t tag) {
    if (inbox_.push(codes, count, tag)) toMachine([this] { next(); });
}

void LineDriver::echo(uint8_t code) {
    code &= telecode::CODE_MASK;
    if (transport_->hasReader()) toMachine([this, code] { ownCodeBack(code); });
    else ownCodeBack(code);
}

void LineDriver::notice(std::string message) {
    if (!transport_->hasReader()) return report(message);
    toMachine([this, message = std::move(message)] { report(message); });
}

void LineDriver::report(const std::string& message) {
    if (!edge_) return;
    if (trace_) traceAtMachine("notice: " + message);
    edge_->report(message);
}

void LineDriver::trace(const std::string& text) {
    if (!trace_) return;
    if (transport_->hasReader()) trace_->now(text);
    else traceAtMachine(text);
}

void LineDriver::traceAtMachine(const std::string& text) {
    if (trace_ && edge_) trace_->atMachine(edge_->nowNs(), text);
}

void LineDriver::toMachine(std::function<void()> fn) {
    machine::Edge* const edge = edge_;
    if (!edge) return;
    edge->post([self = self_, fn = std::move(fn)] {
        if (*self && (*self)->edge_) fn();
    });
}

void LineDriver::farCode(uint8_t code, uint64_t startNs) {
    if (!edge_) return;
    farCodes_.push_back({uint8_t(code & telecode::CODE_MASK), startNs + characterNs_, false, 0});
    next();
}

void LineDriver::wake() {
    const char byte = 1;
    if (wakePipe_[1] >= 0) (void)!::write(wakePipe_[1], &byte, 1);
}

// --- Pacing, on the machine thread ---

// A far-end code that would have landed while the station's code is on the line lands after
// its echo instead.
void LineDriver::holdTheLine() {
    if (landingIsFar_ && landing_.pending()) landing_.cancel();
}

void LineDriver::releaseTheLine() {
    if (holding_ > 0) --holding_;
    next();
}

void LineDriver::ownCodeBack(uint8_t code) {
    ownCodes_.push_back(code);
    next();
}

// One code at a time is on its way: the next is taken when this one has landed, so the inbox
// empties no faster than the line carries its codes, and the station's echoes go first.
void LineDriver::next() {
    if (!edge_ || landing_.pending()) return;
    const uint64_t now = edge_->nowNs();
    uint8_t code;
    uint64_t when;
    const bool far = ownCodes_.empty();
    if (!far) {
        code = ownCodes_.front();
        ownCodes_.pop_front();
        when = std::max(now, lineFreeNs_);
    } else {
        if (holding_ > 0) return;
        if (!nextFar_ && !farCodes_.empty()) {
            nextFar_ = farCodes_.front();
            farCodes_.pop_front();
        }
        if (!nextFar_) {
            if (const auto taken = inbox_.take()) nextFar_ = FarCode{taken->code, now, true, taken->tag};
        }
        if (!nextFar_) return;
        code = nextFar_->code;
        when = std::max({nextFar_->wantedNs, now, lineFreeNs_});
    }
    if (when <= now) return land(code, far);
    landingIsFar_ = far;
    landing_ = edge_->schedule(when, [this, code, far] { land(code, far); });
}

void LineDriver::land(uint8_t code, bool far) {
    if (trace_) {
        traceAtMachine(std::string(far ? "the far end's " : "the echo of ") + codeInWords(code, heardRegister_) +
                       " reaches the station");
        // The station's transmitter follows every shift it reads back from the line.
        if (telecode::shiftRegister(code)) writtenRegister_ = heardRegister_;
    }
    edge_->receive(code);
    lineFreeNs_ = edge_->nowNs() + characterNs_;
    if (far) {
        const FarCode landed = *nextFar_;
        nextFar_.reset();
        if (landed.fromInbox) toTransport([this, tag = landed.tag] { transport_->printed(tag); });
    }
    next();
}

// --- The reader thread ---

void LineDriver::runMessages() {
    std::deque<std::function<void()>> now;
    {
        std::lock_guard lock(messagesMutex_);
        now.swap(messages_);
    }
    for (auto& fn : now) fn();
}

void LineDriver::readLoop() {
    while (true) {
        runMessages();
        if (stopWanted_) break;
        // While the inbox is full the transport's input is left unread: the kernel's buffer
        // fills and holds the far end back.
        const std::size_t room = inbox_.room();
        LineWait wait;
        wait.add(wakePipe_[0], POLLIN);
        wait.add(room > 0 ? -1 : inbox_.roomFd(), POLLIN);  // room() reads its signal out next round
        transport_->prepare(wait, room);
        if (::poll(wait.fds.data(), nfds_t(wait.fds.size()), wait.timeoutMs) < 0 && errno != EINTR) break;
        if (wait.revents(0)) {
            char drain[64];
            while (::read(wakePipe_[0], drain, sizeof drain) > 0) {
            }
        }
        transport_->service(wait, room);
    }
    runMessages();  // what the machine asked before it stopped (the stop among it)
    transport_->finish();
}

}  // namespace host::lines
