// A text call's reading: what the caller types is read ahead of the line's pace into a bounded
// backlog (itelex_text.h), so that a caller who has gone is seen at once (what it sent is
// printed, then the call ends), and one who keeps more waiting than the line prints in 10
// minutes cannot hold the station: its call is ended, and the operator hears what was lost.
#include "host/lines/itelex/itelex_connection.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace host::itelex {
namespace {

constexpr std::size_t TEXT_CHUNK = 256;  // bytes read or handed to the call at a time, at most

}  // namespace

bool CallConnection::textCall() const { return callUp() && call_->state() == Call::State::Text; }

// Text for the call now, or a caller gone with everything printed.
bool CallConnection::textToFeed(std::size_t room) const {
    return textCall() && (textWaiting_.empty() ? textGone_ : room > 0);
}

void CallConnection::readText() {
    if (textGone_) return;
    uint8_t buffer[TEXT_CHUNK];
    const std::size_t want = std::min(sizeof buffer, textWaiting_.room());
    // With the backlog full, a look tells a caller who has gone from one who sends still more.
    const ssize_t n = ::recv(peerFd_, buffer, std::max<std::size_t>(want, 1), want > 0 ? 0 : MSG_PEEK);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0) {
        textGone_ = true;
        return;
    }
    if (want == 0) return textOverflow();
    traceBytes(true, std::string(reinterpret_cast<const char*>(buffer), std::size_t(n)), false);
    textWaiting_.add(buffer, std::size_t(n));
}

// A byte may make two codes (a shift and a letter; carriage return and line feed).
void CallConnection::feedText(std::size_t room) {
    if (!textToFeed(room)) return;
    if (textWaiting_.empty()) return peerClosed();
    const std::string chunk = textWaiting_.take(std::min(TEXT_CHUNK, std::max<std::size_t>(1, room / 2)));
    withCall([&](Call& call, Call::Output& out) {
        call.received(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), out);
    });
}

void CallConnection::textOverflow() {
    int queued = 0;
    if (::ioctl(peerFd_, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
    const std::size_t unprinted = textWaiting_.characters() + std::size_t(queued);
    const std::string who = farEnd_;
    textWaiting_.clear();
    endCall(false);
    tell("i-Telex: " + who + " sent more text than the line prints in 10 minutes (" +
         std::to_string(TEXT_WAITING_LIMIT) + " characters): the call is ended, about " + plural(unprinted, "character") +
         " not printed" + (reach_ == Reach::Listen ? "; waiting for the next call on port " + std::to_string(port_) : ""));
}

}  // namespace host::itelex
