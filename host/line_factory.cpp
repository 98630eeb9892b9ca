/*
 * Turns the operator's text for a line into a LineSpec, then the spec into a working line.
 * parseLineSpec judges the text alone and opens nothing, so a bad port is reported before any
 * device or socket is touched. makeLine then hands the spec to the simulated maker, TtyLine or
 * TcpLine.
 */
#include "host/line_factory.h"

#include "host/tcp_line.h"
#include "host/tty_line.h"

namespace host {
namespace {

std::optional<uint16_t> parsePort(std::string_view text) {
    // Five digits at most keep the sum at 99999 or below, so it cannot overflow before the range
    // check. "00080" gives 80; signs and blanks are refused.
    if (text.empty() || text.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    return uint16_t(value);
}

// "HOST:PORT", "[V6]:PORT"; with `portOnly`, also a bare "PORT".
bool splitHostPort(std::string_view text, bool portOnly, std::string& host, std::optional<uint16_t>& port) {
    std::string_view portText;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // Something must follow the bracket before it is indexed. "[::1]:80" has it at 4: the host
        // is "::1" and the port starts at 6.
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
        // "::1:80" splits at its last colon, leaving "::1", which could as well be part of a
        // longer address.
        if (host.find(':') != std::string::npos) return false;  // an IPv6 address needs brackets
    } else if (portOnly) {
        portText = text;
    } else {
        return false;
    }
    port = parsePort(portText);
    // An empty host passes only with `portOnly`, so "listen::80" means the same as "listen:80",
    // while "tcp::80" is refused.
    return port.has_value() && (portOnly || !host.empty());
}

}  // namespace

std::optional<LineSpec> parseLineSpec(std::string_view text, std::string& error) {
    LineSpec spec;
    if (text == "sim") return spec;
    if (text == "none") {
        spec.kind = LineSpec::Kind::None;
        return spec;
    }
    std::optional<uint16_t> port;
    if (text.starts_with("tcp:")) {
        spec.kind = LineSpec::Kind::Connect;
        if (!splitHostPort(text.substr(4), false, spec.address, port)) {
            error = "bad line '" + std::string(text) + "': write tcp:HOST:PORT with a port from 1 to 65535";
            return std::nullopt;
        }
        spec.port = *port;
        return spec;
    }
    if (text.starts_with("listen:")) {
        spec.kind = LineSpec::Kind::Listen;
        if (!splitHostPort(text.substr(7), true, spec.address, port)) {
            error = "bad line '" + std::string(text) + "': write listen:PORT or listen:ADDRESS:PORT with a port from 1 to 65535";
            return std::nullopt;
        }
        spec.port = *port;
        return spec;
    }
    // Tested after the prefixes, so a slash within a "tcp:" or "listen:" text never makes it a
    // device path.
    if (text.find('/') != std::string_view::npos) {
        spec.kind = LineSpec::Kind::Device;
        spec.path = std::string(text);
        return spec;
    }
    error = "unknown line '" + std::string(text) + "': use " + LINE_CHOICES;
    return std::nullopt;
}

std::shared_ptr<machine::Line> makeLine(const LineSpec& spec, const SimulatedLineMaker& simulated, std::string& error) {
    switch (spec.kind) {
    case LineSpec::Kind::Simulated:
    case LineSpec::Kind::None:
        // Both kinds come from the caller's maker, which is told which one is wanted; an empty
        // maker must not be called.
        if (!simulated) {
            error = "no simulated line in this build";
            return nullptr;
        }
        return simulated(spec.kind);
    case LineSpec::Kind::Device:
        return TtyLine::open(spec.path, error);
    case LineSpec::Kind::Connect:
        return TcpLine::connect(spec.address, spec.port, error);
    case LineSpec::Kind::Listen:
        return TcpLine::listen(spec.address, spec.port, error);
    }
    return nullptr;
}

}  // namespace host
