// What the operator sees and types with: started before the first program runs and stopped after
// the last one, while the machine still exists. It meets the machine only at its edge. The
// headless run has none. Stop signals are the stop service's (signals/stop_service.h), for every
// front end alike.
#pragma once
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/call_key.h"
#include "host/calls/phone_book.h"
#include "host/lines/itelex/itelex_directory.h"
#include "machine/edge.h"

namespace host {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual void start(machine::Edge& edge) = 0;
    virtual void stop() = 0;
    // The line makes calls: a front end with keys gives the operator one for them. Before start().
    virtual void useCallKey(CallKey* line) { (void)line; }
    // The short names the operator dials by, and the directory servers a search by name asks
    // (the book outlives the front end's run). Before start().
    virtual void useDialling(const calls::PhoneBook* book, const std::vector<itelex::DirectoryServer>& directory) {
        (void)book;
        (void)directory;
    }
    // Machine thread: hands `file` (as --send takes it) to the deliveries for `destination`; false
    // with `why` in words when it cannot be read, typed or dialled, and then nothing is sent.
    using SendFile = std::function<bool(const std::string& file, const std::string& destination, std::string& why)>;
    // The line delivers telegrams: the operator may send a file from the keys. Before start().
    virtual void useDeliveries(SendFile send) { (void)send; }
    // Machine thread: a notice reported on the machine's edge, as it comes. Without a display
    // it goes to `err` at once; a display that holds the terminal shows it there and says it on
    // `err` once the terminal is given back.
    virtual void notice(const std::string& message, std::ostream& err) { err << "zeltar: " << message << '\n' << std::flush; }
};

}  // namespace host
