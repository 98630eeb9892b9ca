/*
 * Opens the station's line in each of its forms: the arguments are checked, a CallConnection is
 * built with the Reach that says how calls come in, and open() wraps it in a line driver and a
 * call key. listen() obtains its socket first and passes it on, while the others pass -1 and,
 * where there is a target to dial, put it in a copy of the options as callAtStart. A refusal
 * returns an empty OpenedLine with the reason in `error`.
 */
#include "host/lines/itelex/itelex_line.h"

#include <memory>

namespace host::itelex {
namespace {

constexpr int LISTEN_BACKLOG = 4;

// The reference is taken first because the move leaves `connection` null. The object itself stays
// where it is on the heap, so the call key can be given the same connection the driver receives.
lines::OpenedLine open(std::unique_ptr<CallConnection> connection, uint16_t port) {
    CallConnection& target = *connection;
    lines::OpenedLine opened;
    opened.line = std::make_shared<lines::LineDriver>(std::move(connection));
    opened.callKey = std::make_shared<ItelexCallKey>(opened.line, target);
    opened.port = port;
    return opened;
}

}  // namespace

lines::OpenedLine ItelexLine::listen(const std::string& address, uint16_t port, const ItelexOptions& options,
                                     std::string& error, ConnectionTimings timings) {
    const std::string host = address.empty() ? "127.0.0.1" : address;
    uint16_t bound = 0;
    const int fd = lines::listenOn(host, port, LISTEN_BACKLOG, ITELEX_SOCKETS, bound, error);
    if (fd < 0) return {};
    // `bound` goes on, not `port`: when port 0 was asked for, it is the free port that was found.
    return open(std::make_unique<CallConnection>(Reach::Listen, host, bound, fd, options, timings), bound);
}

lines::OpenedLine ItelexLine::call(const std::string& host, uint16_t port, const std::string& extension,
                                   const ItelexOptions& options, std::string& error, ConnectionTimings timings) {
    // The byte only tests the text here; the target carries the extension as typed. "7" and "42"
    // pass, "123" and "4a" do not.
    const auto dial = extensionByte(extension);
    if (host.empty() || port == 0 || !dial) {
        error = "an i-Telex call needs a host, a port from 1 to 65535 and an extension of one or two digits: "
                "itelex:HOST[:PORT][/EXT]";
        return {};
    }
    calls::DialTarget target;
    target.host = host;
    target.port = port;
    target.extension = extension;
    ItelexOptions calling = options;
    calling.callAtStart = target;
    return open(std::make_unique<CallConnection>(Reach::None, "", 0, -1, calling, timings), port);
}

lines::OpenedLine ItelexLine::callNumber(uint32_t number, const ItelexOptions& options, std::string& error) {
    if (options.directory.empty()) {
        error = "an i-Telex call to a number needs a directory server (--itelex-directory)";
        return {};
    }
    calls::DialTarget target;
    target.kind = calls::DialTarget::Kind::Number;
    target.number = number;
    ItelexOptions calling = options;
    calling.callAtStart = target;
    // The line's port is 0, as a number says nothing of the far end's port.
    return open(std::make_unique<CallConnection>(Reach::None, "", 0, -1, calling), 0);
}

lines::OpenedLine ItelexLine::dialOnly(const ItelexOptions& options, std::string& error, ConnectionTimings timings) {
    (void)error;
    return open(std::make_unique<CallConnection>(Reach::None, "", 0, -1, options, timings), 0);
}

lines::OpenedLine ItelexLine::relay(const std::string& host, uint16_t port, const ItelexOptions& options,
                                    std::string& error, ConnectionTimings timings) {
    if (host.empty() || port == 0 || !options.number || !options.pin) {
        error = "a centralex line needs the relay's host and the station's --itelex-number and --itelex-pin "
                "(or --itelex-pin-file)";
        return {};
    }
    return open(std::make_unique<CallConnection>(Reach::Relay, host, port, -1, options, timings), port);
}

}  // namespace host::itelex
