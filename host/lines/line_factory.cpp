/*
 * Turns the text of a line choice into a LineSpec and then opens the line that spec describes, as
 * two separate steps. Parsing opens nothing: it picks a kind from the word or prefix, fills in
 * only the fields that kind needs, and reports bad text through `error` with an empty result. The
 * simulated line's and the i-Telex options stay at their defaults here, so a caller that wants
 * others must set them in the spec between the two steps. Opening then hands the fields to the
 * maker for that kind.
 */
#include "host/lines/line_factory.h"

#include "host/lines/itelex/itelex_centralex.h"
#include "host/lines/itelex/itelex_line.h"
#include "host/lines/tcp_line.h"
#include "host/lines/tcp_socket.h"
#include "host/lines/tty_line.h"

namespace host::lines {
namespace {

// "HOST:PORT", "[V6]:PORT"; with `portOnly`, also a bare "PORT".
bool splitHostPort(std::string_view text, bool portOnly, std::string& host, std::optional<uint16_t>& port) {
    std::string_view portText;
    // The brackets keep the address's own colons apart from the port's: "[::1]:80" gives host
    // "::1" and port text "80". Nothing but a colon may follow the closing bracket.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        // The split is at the last colon, so "::1:80" would give host "::1"; it is refused because
        // the same text could be a whole address.
        if (host.find(':') != std::string::npos) return false;  // an IPv6 address needs brackets
    } else if (portOnly) {
        portText = text;
    } else {
        return false;
    }
    port = parsePort(portText);
    // The outputs may already be written when this returns false, so callers must not use them
    // then. With `portOnly` an empty host is accepted, as in ":80".
    return port.has_value() && (portOnly || !host.empty());
}

// "HOST[:PORT][/EXT]": the port defaults to i-Telex's own, the extension is one or two digits.
bool splitItelexCall(std::string_view text, LineSpec& spec) {
    // The extension comes off first, so that "host:134/12" leaves "host:134" and the port text
    // holds no slash. A slash with nothing after it is an error, not a missing extension.
    if (const auto slash = text.rfind('/'); slash != std::string_view::npos) {
        spec.extension = std::string(text.substr(slash + 1));
        if (spec.extension.empty() || spec.extension.size() > 2 ||
            spec.extension.find_first_not_of("0123456789") != std::string::npos)
            return false;
        text = text.substr(0, slash);
    }
    const bool bracketed = !text.empty() && text.front() == '[';
    // A bracketed address has colons of its own, so only "]:" shows a port there: "[::1]" has
    // none, "[::1]:134" has one.
    const bool withPort = bracketed ? text.find("]:") != std::string_view::npos : text.find(':') != std::string_view::npos;
    if (withPort) {
        std::optional<uint16_t> port;
        if (!splitHostPort(text, false, spec.address, port)) return false;
        spec.port = *port;
        return true;
    }
    if (bracketed) {
        if (text.size() < 3 || text.back() != ']') return false;
        text = text.substr(1, text.size() - 2);
    }
    spec.address = std::string(text);
    spec.port = itelex::ITELEX_DEFAULT_PORT;
    // Brackets or slashes still present here are stray ones, as in "host]", and make the call
    // invalid.
    return !spec.address.empty() && spec.address.find_first_of("[]/") == std::string::npos;
}

// `kind` with the host (or, with `portOnly`, the optional address) and port after the prefix;
// `form` says how to write it.
std::optional<LineSpec> withHostPort(std::string_view text, std::size_t prefix, LineSpec::Kind kind, bool portOnly,
                                     const char* form, std::string& error) {
    LineSpec spec;
    spec.kind = kind;
    std::optional<uint16_t> port;
    // `prefix` must be the length of the prefix the caller matched, colon included: 4 for "tcp:".
    if (!splitHostPort(text.substr(prefix), portOnly, spec.address, port)) {
        error = "bad line '" + std::string(text) + "': write " + form + " with a port from 1 to 65535";
        return std::nullopt;
    }
    spec.port = *port;
    return spec;
}

// itelex:NUMBER, or itelex:HOST[:PORT][/EXT].
std::optional<LineSpec> itelexCall(std::string_view text, std::string& error) {
    LineSpec spec;
    // Digits alone are a number on the network, looked up in the directory.
    if (const auto number = itelex::parseNumber(text.substr(7))) {
        spec.kind = LineSpec::Kind::ItelexNumber;
        spec.number = *number;
        return spec;
    }
    spec.kind = LineSpec::Kind::ItelexCall;
    if (!splitItelexCall(text.substr(7), spec)) {
        error = "bad line '" + std::string(text) +
                "': write itelex:HOST, itelex:HOST:PORT or either with /EXT, an extension of one or two digits";
        return std::nullopt;
    }
    return spec;
}

// itelex-centralex:HOST[:PORT], the relay's port i-Telex's own unless given.
std::optional<LineSpec> centralexRelay(std::string_view text, std::string& error) {
    LineSpec spec;
    spec.kind = LineSpec::Kind::ItelexCentralex;
    const std::string_view relay = text.substr(17);
    spec.port = itelex::CENTRALEX_PORT;
    // Any colon means a port must follow, so an IPv6 relay has to be written "[V6]:PORT"; "[::1]"
    // alone is refused, unlike in an itelex: call.
    if (relay.find(':') != std::string_view::npos) {
        std::optional<uint16_t> port;
        // A failed split may leave a host behind, as when only the port is bad. Clearing it lets
        // the one check for an empty address below catch that case too.
        if (!splitHostPort(relay, false, spec.address, port)) spec.address.clear();
        else spec.port = *port;
    } else {
        spec.address = std::string(relay);
    }
    if (spec.address.empty()) {
        error = "bad line '" + std::string(text) + "': write itelex-centralex:HOST or itelex-centralex:HOST:PORT";
        return std::nullopt;
    }
    return spec;
}

}  // namespace

std::optional<LineSpec> parseLineSpec(std::string_view text, std::string& error) {
    using Kind = LineSpec::Kind;
    LineSpec spec;
    // A fresh LineSpec is already of the simulated kind.
    if (text == "sim") return spec;
    if (text == "none") {
        spec.kind = Kind::None;
        return spec;
    }
    if (text.starts_with("tcp:")) return withHostPort(text, 4, Kind::Connect, false, "tcp:HOST:PORT", error);
    if (text.starts_with("listen:"))
        return withHostPort(text, 7, Kind::Listen, true, "listen:PORT or listen:ADDRESS:PORT", error);
    if (text == "itelex") {
        spec.kind = Kind::ItelexStation;  // answers as --itelex-listen or --itelex-centralex say, and dials
        return spec;
    }
    if (text.starts_with("itelex:")) return itelexCall(text, error);
    if (text.starts_with("itelex-listen:"))
        return withHostPort(text, 14, Kind::ItelexListen, true, "itelex-listen:PORT or itelex-listen:ADDRESS:PORT",
                            error);
    if (text.starts_with("itelex-centralex:")) return centralexRelay(text, error);
    // This test must stay after the prefixes: "itelex:host/12" has a slash too and would be taken
    // for a device path. A device name without a slash, such as "ttyUSB0", is an unknown line.
    if (text.find('/') != std::string_view::npos) {
        spec.kind = Kind::Device;
        spec.path = std::string(text);
        return spec;
    }
    error = "unknown line '" + std::string(text) + "': use " + LINE_CHOICES;
    return std::nullopt;
}

OpenedLine openLine(const LineSpec& spec, std::string& error) {
    switch (spec.kind) {
    case LineSpec::Kind::Simulated: return makeSimLine(spec.sim);
    case LineSpec::Kind::None: return makeSilentLine();
    case LineSpec::Kind::Device: return TtyLine::open(spec.path, error);
    case LineSpec::Kind::Connect: return TcpLine::connect(spec.address, spec.port, error);
    case LineSpec::Kind::Listen: return TcpLine::listen(spec.address, spec.port, error);
    case LineSpec::Kind::ItelexCall:
        return itelex::ItelexLine::call(spec.address, spec.port, spec.extension, spec.itelex, error);
    case LineSpec::Kind::ItelexNumber: return itelex::ItelexLine::callNumber(spec.number, spec.itelex, error);
    case LineSpec::Kind::ItelexListen: return itelex::ItelexLine::listen(spec.address, spec.port, spec.itelex, error);
    case LineSpec::Kind::ItelexCentralex: return itelex::ItelexLine::relay(spec.address, spec.port, spec.itelex, error);
    case LineSpec::Kind::ItelexStation: return itelex::ItelexLine::dialOnly(spec.itelex, error);
    }
    // Every kind returns from the switch, so only a value outside the enumeration gets here.
    error = "no such line";
    return {};
}

}  // namespace host::lines
