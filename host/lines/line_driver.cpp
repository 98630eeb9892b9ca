#include "host/lines/line_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "telecode/telecode.h"

namespace host::lines {

LineDriver::LineDriver(std::unique_ptr<LineTransport> transport) : transport_(std::move(transport)) {}

LineDriver::~LineDriver() {
    detach();
    *self_ = nullptr;
}

void LineDriver::attach(machine::Edge& edge) {
    if (edge_) return;
    edge_ = &edge;
    const bool reader = transport_->hasReader();
    if (reader && (!inbox_.usable() || ::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)) {
        edge.report("line: cannot start its reader");
        return;
    }
    transport_->start(*this);
    if (reader) reader_ = std::thread([this] { readLoop(); });
}

void LineDriver::detach() {
    if (reader_.joinable()) {
        transport_->stopping();
        {
            std::lock_guard lock(stopMutex_);
            stopWanted_ = true;
        }
        wake();
        reader_.join();
    }
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    arrivals_.clear();  // codes still on their way arrive nowhere
    edge_ = nullptr;
}

void LineDriver::transmitStarted(uint8_t code) {
    if (edge_ && transport_->writesAtStart()) transport_->send(code & telecode::CODE_MASK);
}

void LineDriver::transmit(uint8_t code) {
    if (!edge_) return;
    code &= telecode::CODE_MASK;
    if (!transport_->writesAtStart()) transport_->send(code);
    // The adapter has just shifted the code's last stop bit out: on a teleprinter loop the
    // station's own receiver has taken in the same bits meanwhile.
    if (transport_->echo() == LineTransport::Echo::WhenSent) echo(code);
}

void LineDriver::configure(const machine::LineFrame& frame) {
    const uint64_t ns = frame.characterNs();
    if (ns == 0) return;
    characterNs_ = ns;
    inbox_.setCharacterNs(ns);
    transport_->configure(frame);
}

// --- What the transport asks ---

void LineDriver::received(const uint8_t* codes, std::size_t count, uint64_t tag) {
    if (!inbox_.push(codes, count, tag)) return;
    edge_->post([self = self_] {
        if (*self) (*self)->deliverNext();
    });
}

void LineDriver::farCode(uint8_t code, uint64_t startNs) {
    if (edge_) arrive(code & telecode::CODE_MASK, startNs + characterNs_, false, 0);
}

void LineDriver::echo(uint8_t code) {
    if (edge_) arrive(code & telecode::CODE_MASK, edge_->nowNs(), false, 0);
}

void LineDriver::report(const std::string& message) {
    if (edge_) edge_->report(message);
}

void LineDriver::notice(std::string message) {
    toMachine([this, message = std::move(message)] { report(message); });
}

void LineDriver::toMachine(std::function<void()> fn) {
    machine::Edge* const edge = edge_;
    if (!edge) return;
    edge->post([self = self_, fn = std::move(fn)] {
        if (*self && (*self)->edge_) fn();
    });
}

void LineDriver::wake() {
    const char byte = 1;
    if (wakePipe_[1] >= 0) (void)!::write(wakePipe_[1], &byte, 1);
}

// --- Pacing, on the machine thread ---

void LineDriver::arrive(uint8_t code, uint64_t wantedNs, bool fromInbox, uint64_t tag) {
    const uint64_t when = std::max({wantedNs, edge_->nowNs(), lineFreeNs_});
    lineFreeNs_ = when + characterNs_;
    auto land = [this, code, fromInbox, tag] {
        edge_->receive(code);
        if (!fromInbox) return;
        transport_->printed(tag);
        deliverNext();
    };
    if (when <= edge_->nowNs()) {
        land();
        return;
    }
    // Arrivals are scheduled in the order they land, so the one that lands is the first kept.
    arrivals_.push_back(edge_->schedule(when, [this, land] {
        arrivals_.pop_front();
        land();
    }));
}

// One inbox code at a time is on its way: the next is taken when this one has arrived, so the
// inbox empties no faster than the line carries its codes.
void LineDriver::deliverNext() {
    if (!edge_) return;
    const auto next = inbox_.take();
    if (next) arrive(next->code, edge_->nowNs(), true, next->tag);
}

// --- The reader thread ---

void LineDriver::readLoop() {
    while (true) {
        {
            std::lock_guard lock(stopMutex_);
            if (stopWanted_) break;
        }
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
    transport_->finish();
}

}  // namespace host::lines
