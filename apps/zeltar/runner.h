// Boots a machine as the options say, runs the command lines in order as DOS would and ends
// with the runner's exit status. main.cpp picks the front end and the programs; tests pass
// their own.
#pragma once
#include <functional>
#include <memory>
#include <iostream>
#include <ostream>
#include <string>

#include "apps/zeltar/options.h"
#include "host/front_end.h"
#include "machine/line.h"
#include "host/lines/opened_line.h"
#include "host/lines/itelex/itelex_options.h"
#include "machine/machine.h"

namespace zeltar {

inline constexpr int EXIT_BAD_USAGE = 2;      // bad options or script; nothing was started
inline constexpr int EXIT_MACHINE_FAULT = 3;  // the machine stopped on a fault
inline constexpr int EXIT_FILE_NOT_WRITTEN = 4;  // a script dump or screenshot could not be written

// How long a headless run goes on after the script's last command when the script has no
// `end` and a program is still running (a headless run must stop on its own).
inline constexpr uint64_t HEADLESS_GRACE_NS = 60'000'000'000;

using host::FrontEnd;

// The line for --line, with its far end or call key when it has them; a null line with `error`
// set when it cannot be opened.
host::lines::OpenedLine openLine(const std::string& spec, bool interactive, std::string& error,
                                 const host::itelex::ItelexOptions& itelex = {});

// The drive folders: those given, B and C defaulted to the user's data folder (created).
bool resolveDrives(const Options& options, std::map<char, std::filesystem::path>& drives, std::string& error);

using ProgramSet = std::function<void(machine::Machine&)>;
// `out` takes the summaries of a run that delivers (--send).
int run(const Options& options, const ProgramSet& addPrograms, FrontEnd* frontEnd, std::ostream& err,
        std::ostream& out = std::cout);

}  // namespace zeltar
