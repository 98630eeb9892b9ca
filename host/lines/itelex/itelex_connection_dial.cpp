// The caller's side of the connection: the dialer (itelex_dialer.h) looks the number up and
// connects on a thread of its own, and the connection takes the call when it is done; the
// operator's call key or the stop calls it off.
#include "host/lines/itelex/itelex_connection.h"

namespace host::itelex {

void CallConnection::dial() {
    // The machine asks for a call only when none is up: a connection still open here is one
    // whose call has ended before its close was read.
    lingerPeer();
    dialWanted_ = false;
    Dialer::Target target;
    if (reach_ == Reach::Number) {
        target.number = parseNumber(host_).value_or(0);
        target.directory = options_.directory;
    } else {
        target.host = host_;
        target.port = port_;
        target.extension = extension_;
    }
    lines::LineSink* const sink = sink_;
    Dialer::Trace trace;
    if (sink->tracing()) trace = [sink](const std::string& text) { sink->trace(text); };
    dialer_ = std::make_unique<Dialer>(std::move(target), [sink](std::string text) { sink->notice(std::move(text)); },
                                       std::move(trace));
}

void CallConnection::dialled() {
    auto result = dialer_->take();
    if (!result) return;
    dialer_.reset();
    if (result->fd >= 0) {
        plainText_ = result->plainText;
        dialledExtension_ = result->extension;
        return connected(result->fd, result->who);
    }
    dialing_ = false;
    if (!result->failure.empty()) tell("i-Telex: " + result->failure);
}

bool CallConnection::callOff() {
    if (!dialer_) return false;
    dialer_.reset();
    dialing_ = false;
    tell("i-Telex: the call to " + target() + " is called off");
    return true;
}

}  // namespace host::itelex
