// The caller's side of the connection: the directory look-up of a number, and the connection to
// the station it names or to the host given. Both wait on the line's wake-up too, so that the
// stop cuts them short.
#include "host/lines/itelex/itelex_connection.h"

namespace host::itelex {
namespace {

constexpr int CONNECT_TIMEOUT_MS = 5000;

}  // namespace

void CallConnection::dial() {
    // The machine asks for a call only when none is up: a connection still open here is one
    // whose call has ended before its close was read.
    lingerPeer();
    dialWanted_ = false;
    auto giveUp = [this] { return sink_->stopWanted(); };
    std::string host = host_;
    uint16_t port = port_;
    uint8_t extension = extension_;
    bool plainText = false;
    if (reach_ == Reach::Number) {
        const LookupResult found = lookUp(options_.directory, parseNumber(host_).value_or(0), DIRECTORY_TIMEOUT_MS,
                                          Interrupt{sink_->wakeFd(), giveUp,
                                                    [this](const std::string& text) { sink_->trace(text); }});
        if (sink_->stopWanted()) return;
        if (!found.entry) {
            dialing_ = false;
            tell("i-Telex: " + found.error);
            return;
        }
        host = found.entry->host;
        port = found.entry->port;
        extension = found.entry->extension;
        plainText = found.entry->plainText();
        tell("i-Telex: the directory has " + host_ + " as \"" + found.entry->name + "\" at " +
                      lines::hostPort(host, port) + (plainText ? ", a text station" : ""));
    }
    const lines::Connection dialled =
        lines::connectTo(host, port, sink_->wakeFd(), CONNECT_TIMEOUT_MS, ITELEX_SOCKETS, giveUp);
    if (dialled.fd >= 0) {
        plainText_ = plainText;
        dialledExtension_ = extension;
        return connected(dialled.fd, lines::hostPort(host, port));
    }
    if (dialled.why.empty()) {
        dialWanted_ = !sink_->stopWanted();  // woken while dialling: go on after the wake-up
        return;
    }
    dialing_ = false;
    tell("i-Telex: cannot reach " + lines::hostPort(host, port) + " (" + dialled.why + ")");
}

}  // namespace host::itelex
