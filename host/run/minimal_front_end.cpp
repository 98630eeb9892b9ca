#include "host/run/minimal_front_end.h"

#include <iostream>

#include "host/screen/screen_dump.h"

namespace host::run {

MinimalFrontEnd::~MinimalFrontEnd() {
    stop();
}

void MinimalFrontEnd::start(machine::Edge& edge) {
    edge_ = &edge;
    std::cerr << "zeltar: standard output is not a terminal, so the station runs without a "
                 "display; Ctrl+C stops the machine\n";
}

void MinimalFrontEnd::stop() {
    if (!edge_) return;
    // With no display, the screen as the run left it is the operator's only view of what the
    // programs said.
    std::cout << host::screen::screenText(edge_->screen()) << std::flush;
    edge_ = nullptr;
}

}  // namespace host::run
