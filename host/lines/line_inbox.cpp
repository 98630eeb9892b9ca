#include "host/lines/line_inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace host::lines {
namespace {

constexpr uint64_t ROOM_NS = 1'000'000'000;  // the inbox holds about a second of codes

std::size_t capacityFor(uint64_t characterNs) {
    if (characterNs == 0) return 2;
    return std::max<std::size_t>(2, std::size_t((ROOM_NS + characterNs - 1) / characterNs));
}

}  // namespace

std::shared_ptr<LineInbox> LineInbox::make(machine::Edge& edge, std::shared_ptr<machine::LinePacer> pacer) {
    return std::shared_ptr<LineInbox>(new LineInbox(edge, std::move(pacer)));
}

LineInbox::LineInbox(machine::Edge& edge, std::shared_ptr<machine::LinePacer> pacer)
    : edge_(edge), pacer_(std::move(pacer)), capacity_(capacityFor(pacer_->characterNs())),
      roomFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LineInbox::~LineInbox() {
    if (roomFd_ >= 0) ::close(roomFd_);
}

std::size_t LineInbox::room() {
    std::lock_guard lock(mutex_);
    uint64_t drained;
    (void)!::read(roomFd_, &drained, sizeof drained);  // the reader is here: an earlier signal is used up
    const std::size_t room = codes_.size() < capacity_ ? capacity_ - codes_.size() : 0;
    readerWaiting_ = room == 0;
    return room;
}

void LineInbox::push(const uint8_t* bytes, std::size_t count) {
    if (count == 0) return;
    bool start;
    {
        std::lock_guard lock(mutex_);
        for (std::size_t i = 0; i < count; ++i) codes_.push_back(bytes[i] & 0x1F);
        start = !delivering_;
        delivering_ = true;
    }
    if (start) edge_.post([self = shared_from_this()] { self->deliverNext(); });
}

void LineInbox::setCharacterNs(uint64_t ns) {
    std::lock_guard lock(mutex_);
    capacity_ = capacityFor(ns);
}

std::size_t LineInbox::capacity() const {
    std::lock_guard lock(mutex_);
    return capacity_;
}

// Takes the next code when the one before it has reached the adapter, so at most one code at a
// time is scheduled on the machine.
void LineInbox::deliverNext() {
    uint8_t code;
    {
        std::lock_guard lock(mutex_);
        if (codes_.empty()) {
            delivering_ = false;
            return;
        }
        code = codes_.front();
        codes_.pop_front();
        if (readerWaiting_) {
            readerWaiting_ = false;
            const uint64_t one = 1;
            (void)!::write(roomFd_, &one, sizeof one);
        }
    }
    const uint64_t arrives = pacer_->arrive(edge_, code, edge_.nowNs());
    nextDelivery_ = edge_.schedule(arrives, [this] { deliverNext(); });
}

}  // namespace host::lines
