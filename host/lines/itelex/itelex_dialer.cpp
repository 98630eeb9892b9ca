/*
 * Places one outgoing call in the background: the constructor starts a thread running run(), which
 * looks the number up if there is one, connects, fills result_ and then signals readyFd_. The
 * owner waits for that descriptor to become readable and calls take(). No lock guards result_: the
 * thread writes it before the signal, and take() and the destructor join before they read it.
 * Calling off needs both cancelled_ and a byte in cancelPipe_, the flag for the checks and the
 * byte to end a wait.
 */
#include "host/lines/itelex/itelex_dialer.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "host/lines/itelex/itelex_connection.h"
#include "host/lines/itelex/itelex_packet.h"
#include "host/lines/tcp_socket.h"

namespace host::itelex {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;

}  // namespace

Dialer::Dialer(Target target, Say say, Trace trace)
    : target_(std::move(target)), say_(std::move(say)), trace_(std::move(trace)),
      readyFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    // With no thread to report the failure, the ready signal is given here, so that take()
    // delivers it like any other outcome.
    if (::pipe2(cancelPipe_, O_CLOEXEC | O_NONBLOCK) != 0 || readyFd_ < 0) {
        result_.failure = "no descriptor left to place the call";
        const uint64_t one = 1;
        if (readyFd_ >= 0) (void)!::write(readyFd_, &one, sizeof one);
        return;
    }
    thread_ = std::thread([this] { run(); });
}

Dialer::~Dialer() {
    // The flag goes first: a wait woken by the byte asks giveUp, which must already be true.
    cancelled_ = true;
    if (cancelPipe_[1] >= 0) (void)!::write(cancelPipe_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    // Only after the join is result_.fd final; once taken, it is the caller's to close.
    if (!taken_ && result_.fd >= 0) ::close(result_.fd);
    for (int fd : cancelPipe_)
        if (fd >= 0) ::close(fd);
    if (readyFd_ >= 0) ::close(readyFd_);
}

std::optional<Dialer::Result> Dialer::take() {
    uint64_t count = 0;
    // The read fails at once while nothing is signalled, and a successful one resets the counter,
    // so readyFd_ stops being readable.
    if (taken_ || ::read(readyFd_, &count, sizeof count) != ssize_t(sizeof count)) return std::nullopt;
    if (thread_.joinable()) thread_.join();
    taken_ = true;
    return result_;
}

void Dialer::run() {
    const auto giveUp = [this] { return cancelled_.load(); };
    std::string host = target_.host;
    uint16_t port = target_.port;
    result_.extension = target_.extension;
    if (target_.number) {
        const LookupResult found =
            lookUp(target_.directory, *target_.number, DIRECTORY_TIMEOUT_MS, Interrupt{cancelPipe_[0], giveUp, trace_});
        if (!found.entry) {
            if (!cancelled_) result_.failure = found.error;
            // lookUp tells an unknown number only by its wording, so this phrase must stay the
            // same as in its message.
            result_.notFound = found.error.find("is not in the directory") != std::string::npos;
        } else {
            host = found.entry->host;
            port = found.entry->port;
            result_.extension = found.entry->extension;
            result_.plainText = found.entry->plainText();
            const std::string extension = extensionText(result_.extension).value_or("");
            say_("i-Telex: the directory has " + std::to_string(*target_.number) + " as \"" + found.entry->name +
                 "\" at " + lines::hostPort(host, port) + (extension.empty() ? "" : ", extension " + extension) +
                 (result_.plainText ? ", a text station" : ""));
        }
    }
    if (!cancelled_ && result_.failure.empty()) {
        result_.who = lines::hostPort(host, port);
        result_.host = host;
        result_.port = port;
        const lines::Connection dialled =
            lines::connectTo(host, port, cancelPipe_[0], CONNECT_TIMEOUT_MS, ITELEX_SOCKETS, giveUp);
        result_.fd = dialled.fd;
        if (dialled.fd < 0 && !dialled.why.empty() && !cancelled_)
            result_.failure = "cannot reach " + result_.who + " (" + dialled.why + ")";
    }
    const uint64_t one = 1;
    (void)!::write(readyFd_, &one, sizeof one);
}

}  // namespace host::itelex
