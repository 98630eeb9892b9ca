/*
 * Reads a dial string into a DialTarget and writes one back as text. parseDialTarget tries the
 * phone book and otherwise hands over to parseAddress, which separates plain numbers from hosts,
 * cuts off the extension and leaves the rest to readHostPort. A failure at any stage puts its
 * reason in `error` and yields no target, so a half-filled one never reaches the caller.
 */
#include "host/calls/dial_target.h"

#include <algorithm>

#include "host/calls/field_text.h"
#include "host/calls/phone_book.h"
#include "host/lines/itelex/itelex_directory.h"
#include "host/lines/tcp_socket.h"

namespace host::calls {
namespace {

constexpr std::string_view FORM = "write a number, HOST, HOST:PORT or either with /EXT";

// Empty text is not a number. Comparing with '0' and '9' directly avoids isdigit, which is
// undefined for negative char values such as UTF-8 bytes can have.
bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// HOST[:PORT] with the extension already taken off; false with `error`.
bool readHostPort(std::string_view text, DialTarget& target, std::string& error) {
    std::string_view portText;
    bool withPort = false;
    // For "[::1]:134" the host becomes "::1", the rest is ":134" and the port text "134". The
    // brackets are not stored.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            error = "'" + std::string(text) + "' opens a bracket it does not close: write [ADDRESS] or [ADDRESS]:PORT";
            return false;
        }
        target.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') {
            error = "'" + std::string(text) + "' has text after the bracket: write [ADDRESS]:PORT";
            return false;
        }
        withPort = !rest.empty();
        if (withPort) portText = rest.substr(1);
        if (target.host.empty() || target.host.find(':') == std::string::npos) {
            error = "brackets hold an IPv6 address: '" + std::string(text) + "'";
            return false;
        }
    } else {
        const auto colon = text.find(':');
        // Two colons without brackets are ambiguous, since the last group of an IPv6 address could
        // equally be a port.
        if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
            error = "an IPv6 address goes in brackets: [" + std::string(text) + "] or [ADDRESS]:PORT";
            return false;
        }
        withPort = colon != std::string_view::npos;
        // Without a colon the position is npos, and substr then takes the whole text as the host.
        target.host = std::string(text.substr(0, colon));
        if (withPort) portText = text.substr(colon + 1);
    }
    if (target.host.empty()) {
        error = "'" + std::string(text) + "' names no host: " + std::string(FORM);
        return false;
    }
    // The cast to uint8_t matters where char is signed: bytes from 0x80 up would otherwise be
    // negative and count as control characters.
    if (target.host.find_first_of(" \t[]/,\"") != std::string::npos ||
        std::any_of(target.host.begin(), target.host.end(), [](char c) { return uint8_t(c) < 0x20 || c == 0x7F; })) {
        error = "'" + target.host + "' is no host name or address";
        return false;
    }
    // withPort is kept apart from portText so that "host:" still goes to parsePort, with empty
    // text, rather than quietly taking the default port.
    if (withPort) {
        const auto port = lines::parsePort(portText);
        if (!port) {
            error = "the port in '" + std::string(text) + "' must be a number from 1 to 65535";
            return false;
        }
        target.port = *port;
    }
    return true;
}

}  // namespace

std::string DialTarget::describe() const {
    std::string where = kind == Kind::Number ? "number " + std::to_string(number) : lines::hostPort(host, port);
    if (kind == Kind::Host && !extension.empty()) where += "/" + extension;
    return shortName.empty() ? where : shortName + " (" + where + ")";
}

std::optional<DialTarget> parseAddress(std::string_view text, std::string& error) {
    text = withoutBlanksAround(text);
    DialTarget target;
    if (text.empty()) {
        error = "nothing to dial: " + std::string(FORM);
        return std::nullopt;
    }
    // This must come before the host reading, which would accept "12345" as a host name.
    if (allDigits(text)) {
        const auto number = itelex::parseNumber(text);
        if (!number) {
            error = "the number " + std::string(text) + " is too large for the network (at most 4294967295)";
            return std::nullopt;
        }
        target.kind = DialTarget::Kind::Number;
        target.number = *number;
        return target;
    }
    target.kind = DialTarget::Kind::Host;
    // The extension is cut at the first slash, before the port is read: "host.example:134/7"
    // leaves "host.example:134" and extension "7". "host/" fails for an empty extension, and
    // "host/1/2" because "1/2" is not all digits.
    const auto slash = text.find('/');
    if (slash != std::string_view::npos) {
        target.extension = std::string(text.substr(slash + 1));
        if (target.extension.size() < 1 || target.extension.size() > 2 || !allDigits(target.extension)) {
            error = "the extension in '" + std::string(text) + "' must be one or two digits";
            return std::nullopt;
        }
        text = text.substr(0, slash);
    }
    if (!readHostPort(text, target, error)) return std::nullopt;
    return target;
}

std::optional<DialTarget> parseDialTarget(std::string_view text, const PhoneBook& book, std::string& error) {
    // A name found in the book wins over every other reading of the same text. Its target goes to
    // parseAddress and not back through this function, so an entry cannot point to another entry.
    if (const PhoneBookEntry* entry = book.find(text)) {
        auto target = parseAddress(entry->target, error);  // the book took only targets that read
        if (!target) return std::nullopt;
        target->shortName = entry->name;
        target->answerback = entry->answerback;
        return target;
    }
    return parseAddress(text, error);
}

}  // namespace host::calls
