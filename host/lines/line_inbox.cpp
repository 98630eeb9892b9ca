/*
 * Passes received codes from the reader thread, which asks room() and then calls push(), to the
 * machine thread, which calls take() until it returns none. One mutex covers the queue and both
 * flags, and an eventfd wakes a reader that found no room once a code has been taken.
 */
#include "host/lines/line_inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

#include "machine/line.h"
#include "telecode/telecode.h"

namespace host::lines {
namespace {

constexpr uint64_t ROOM_NS = 1'000'000'000;  // the inbox holds about a second of codes

// Rounds up: 150 ms a code gives 7. A zero time would divide by zero, so it gets the minimum of 2.
std::size_t capacityFor(uint64_t characterNs) {
    if (characterNs == 0) return 2;
    return std::max<std::size_t>(2, std::size_t((ROOM_NS + characterNs - 1) / characterNs));
}

}  // namespace

LineInbox::LineInbox()
    : capacity_(capacityFor(machine::LineFrame{}.characterNs())), roomFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

LineInbox::~LineInbox() {
    if (roomFd_ >= 0) ::close(roomFd_);
}

std::size_t LineInbox::room() {
    std::lock_guard lock(mutex_);
    uint64_t drained;
    (void)!::read(roomFd_, &drained, sizeof drained);  // the reader is here: an earlier signal is used up
    const std::size_t room = codes_.size() < capacity_ ? capacity_ - codes_.size() : 0;
    // Set under the lock that take() needs, after the old signal is drained, so the next code
    // taken is sure to signal.
    readerWaiting_ = room == 0;
    return room;
}

bool LineInbox::push(const uint8_t* codes, std::size_t count, uint64_t tag) {
    if (count == 0) return false;
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < count; ++i) codes_.push_back({uint8_t(codes[i] & telecode::CODE_MASK), tag});
    const bool start = !delivering_;
    delivering_ = true;
    return start;
}

std::optional<LineInbox::Code> LineInbox::take() {
    std::lock_guard lock(mutex_);
    if (codes_.empty()) {
        // Not cleared with the last code: a push before this call returns false and relies on the
        // running delivery.
        delivering_ = false;
        return std::nullopt;
    }
    const Code next = codes_.front();
    codes_.pop_front();
    if (readerWaiting_) {
        readerWaiting_ = false;
        const uint64_t one = 1;
        (void)!::write(roomFd_, &one, sizeof one);
    }
    return next;
}

void LineInbox::setCharacterNs(uint64_t ns) {
    std::lock_guard lock(mutex_);
    capacity_ = capacityFor(ns);
}

}  // namespace host::lines
