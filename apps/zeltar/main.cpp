// zeltar: the runner. Boots the virtual ZELTAR PC, mounts the drives, attaches the line and runs
// the command lines with the front end chosen here.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/programs/programs.h"
#include "apps/zeltar/minimal_front_end.h"
#include "apps/zeltar/options.h"
#include "apps/zeltar/runner.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    auto options = zeltar::parseOptions(args, error);
    if (!options) {
        std::cerr << "zeltar: " << error << "\nTry zeltar --help.\n";
        return zeltar::EXIT_BAD_USAGE;
    }
    if (options->help) {
        std::cout << zeltar::usage();
        return 0;
    }

    // The front end: none under --headless; otherwise, until a terminal front end is here,
    // the minimal one that paces the machine in real time without a display.
    std::unique_ptr<zeltar::FrontEnd> frontEnd;
    if (!options->headless) frontEnd = std::make_unique<zeltar::MinimalFrontEnd>();

    return zeltar::run(*options, apps::addPrograms, frontEnd.get(), std::cerr);
}
