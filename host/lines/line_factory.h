// The runner's `--line` choice: sim, none, a serial device path, tcp:HOST:PORT,
// listen:[ADDRESS:]PORT, itelex:HOST[:PORT][/EXT], itelex:NUMBER, itelex-listen:[ADDRESS:]PORT or
// itelex-centralex:HOST[:PORT], read into a LineSpec and opened as a Line back end.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/lines/itelex/itelex_options.h"
#include "machine/line.h"

namespace host::lines {

struct LineSpec {
    enum class Kind { Simulated, None, Device, Connect, Listen, ItelexCall, ItelexNumber, ItelexListen, ItelexCentralex };
    Kind kind = Kind::Simulated;
    std::string path;       // Device
    std::string address;    // Connect, ItelexCall: the host; Listen, ItelexListen: the local address (127.0.0.1 when not given)
    uint16_t port = 0;      // Connect, Listen, ItelexCall, ItelexListen
    std::string extension;  // ItelexCall: the extension dialled, "" for none
    uint32_t number = 0;    // ItelexNumber: the number to look up in the directory
    itelex::ItelexOptions itelex;  // the i-Telex lines: set by the runner from its options
};

inline constexpr const char* LINE_CHOICES =
    "sim, none, a serial device such as /dev/ttyUSB0, tcp:HOST:PORT, listen:[ADDRESS:]PORT, "
    "itelex:HOST[:PORT][/EXT], itelex:NUMBER, itelex-listen:[ADDRESS:]PORT or itelex-centralex:HOST[:PORT]";

// None with `error` set for a choice that is none of those.
std::optional<LineSpec> parseLineSpec(std::string_view text, std::string& error);

// Opens the back end. The simulated line and the silent one are the runner's (made by
// `simulated` with the parsed line's kind); the others are opened here. Null with `error` set when the
// line cannot be opened.
using SimulatedLineMaker = std::function<std::shared_ptr<machine::Line>(LineSpec::Kind)>;
std::shared_ptr<machine::Line> makeLine(const LineSpec& spec, const SimulatedLineMaker& simulated, std::string& error);

}  // namespace host::lines
