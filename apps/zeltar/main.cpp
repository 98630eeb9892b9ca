// zeltar: the runner. Boots the virtual ZELTAR PC, mounts the drives, attaches the line and runs
// the command lines with the front end chosen here.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "apps/programs/programs.h"
#include "apps/zeltar/find_command.h"
#include "apps/zeltar/options.h"
#include "apps/zeltar/runner.h"
#include "host/run/minimal_front_end.h"
#include "host/terminal/terminal_front_end.h"
#include "signals/stop_service.h"

int main(int argc, char** argv) {
    // Before any other thread: from start-up to the end, the first stop signal (SIGINT, SIGTERM,
    // SIGQUIT, ...) stops the run (in order once the machine is up), a second one ends zeltar at
    // once; SIGPIPE is ignored, so a notice to a pipe whose reader has gone is only dropped.
    const signals::StopWatcher stopSignals;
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
    if (options->find) {
        const int status = zeltar::findCommand(options->itelex.directory, *options->find, std::cout, std::cerr);
        std::cout << std::flush;
        signals::endIfStopped();
        return status;
    }

    // The front end: none under --headless; the terminal when standard output is one;
    // otherwise the minimal one that paces the machine in real time without a display.
    std::unique_ptr<zeltar::FrontEnd> frontEnd;
    if (!options->headless && ::isatty(STDOUT_FILENO)) frontEnd = std::make_unique<host::terminal::TerminalFrontEnd>();
    else if (!options->headless) frontEnd = std::make_unique<host::run::MinimalFrontEnd>();

    const int status = zeltar::run(*options, programs::addPrograms, frontEnd.get(), std::cerr);
    // A stop signal stopped the run in order; now end as that signal ends a process, so whoever
    // started zeltar sees why it ended. Every front end ends this way; one that comes from here
    // on ends zeltar at once (the watcher's end), so none is lost as zeltar ends.
    frontEnd.reset();
    signals::endIfStopped();
    return status;
}
