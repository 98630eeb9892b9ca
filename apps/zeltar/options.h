// The runner's command line: zeltar [options] [COMMANDLINE]...
#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/calls/delivery_job.h"
#include "host/calls/send_retry.h"
#include "host/lines/itelex/itelex_options.h"
#include "machine/machine.h"

namespace zeltar {

struct Options {
    bool help = false;
    bool headless = false;
    std::optional<std::filesystem::path> script;
    std::string line = "sim";
    std::map<char, std::filesystem::path> drives;  // upper-case letter -> folder, as given
    std::optional<machine::BootClock> clock;       // none: the host's local time
    std::optional<std::filesystem::path> printer;  // the printer's bytes appended here; none: they go nowhere
    std::optional<std::filesystem::path> trace;    // the line's trace written here; none: no trace
    uint64_t traceMaxBytes = 4ull << 20;           // the trace and its one older file together, at most
    std::vector<std::string> commandLines;         // empty: the default station
    host::itelex::ItelexOptions itelex;            // the i-Telex line's code, answerback, directory, number and PIN
    std::vector<host::calls::SendRequest> sends;   // --send DESTINATION FILE, in order: a run that delivers them
    host::calls::SendRetry sendRetry;              // when busy and absent destinations are called again
    std::optional<std::filesystem::path> phoneBook;  // --phonebook: the short names for dialling
    std::optional<std::string> find;               // --itelex-find: search the directory, print, end
    // --line itelex: how calls reach it (--itelex-listen, --itelex-centralex), each as given.
    std::optional<std::string> itelexListen, itelexCentralex;
};

// Parses argv[1..]; on a fault returns none and says why in `error`.
std::optional<Options> parseOptions(const std::vector<std::string>& args, std::string& error);
// "YYYY-MM-DDTHH:MM" with DOS's date range (1980-2099) and real calendar days.
std::optional<machine::BootClock> parseClock(const std::string& text);
std::string usage();

}  // namespace zeltar
