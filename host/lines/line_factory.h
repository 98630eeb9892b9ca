// The runner's `--line` choice: sim, none, a serial device path, tcp:HOST:PORT,
// listen:[ADDRESS:]PORT, itelex:HOST[:PORT][/EXT], itelex:NUMBER, itelex-listen:[ADDRESS:]PORT or
// itelex-centralex:HOST[:PORT], read into a LineSpec and opened: every line, the simulated one and
// `none` included, is made here and handed over with what the run may use of it (opened_line.h).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/lines/itelex/itelex_options.h"
#include "host/lines/opened_line.h"
#include "host/lines/sim_line.h"

namespace host::lines {

struct LineSpec {
    enum class Kind { Simulated, None, Device, Connect, Listen, ItelexCall, ItelexNumber, ItelexListen, ItelexCentralex, ItelexStation };
    Kind kind = Kind::Simulated;
    std::string path;       // Device
    std::string address;    // Connect, ItelexCall: the host; Listen, ItelexListen: the local address (127.0.0.1 when not given)
    uint16_t port = 0;      // Connect, Listen, ItelexCall, ItelexListen
    std::string extension;  // ItelexCall: the extension dialled, "" for none
    uint32_t number = 0;    // ItelexNumber: the number to look up in the directory
    itelex::ItelexOptions itelex;  // the i-Telex lines: set by the runner from its options
    SimLineOptions sim;            // Simulated: set by the runner (the greeting in interactive use)
};

inline constexpr const char* LINE_CHOICES =
    "sim, none, a serial device such as /dev/ttyUSB0, tcp:HOST:PORT, listen:[ADDRESS:]PORT, "
    "itelex:HOST[:PORT][/EXT], itelex:NUMBER, itelex-listen:[ADDRESS:]PORT or itelex-centralex:HOST[:PORT]";

// None with `error` set for a choice that is none of those.
std::optional<LineSpec> parseLineSpec(std::string_view text, std::string& error);

// Opens the line; a null line with `error` set when it cannot be opened.
OpenedLine openLine(const LineSpec& spec, std::string& error);

}  // namespace host::lines
