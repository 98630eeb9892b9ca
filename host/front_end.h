// What the operator sees and types with: started before the first program runs and stopped after
// the last one, while the machine still exists. It meets the machine only at its edge. The
// headless run has none. Stop signals are the stop service's (signals/stop_service.h), for every
// front end alike.
#pragma once
#include "host/call_key.h"
#include "machine/edge.h"

namespace host {

class FrontEnd {
public:
    virtual ~FrontEnd() = default;
    virtual void start(machine::Edge& edge) = 0;
    virtual void stop() = 0;
    // The line makes calls: a front end with keys gives the operator one for them. Before start().
    virtual void useCallKey(CallKey* line) { (void)line; }
};

}  // namespace host
