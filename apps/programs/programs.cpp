/*
 * Hands the machine a command name and a maker function for each program; the functions are
 * passed, not called, so no program is built here, and the station header supplies two of them.
 */
#include "apps/programs/programs.h"

#include "condrv/condrv.h"
#include "librarian/librarian.h"
#include "linerecv/linerecv.h"
#include "setclock/setclock.h"
#include "station/station.h"
#include "ttyterm/ttyterm.h"

namespace programs {

void addPrograms(machine::Machine& pc) {
    pc.addProgram("linerecv", linerecv::makeProgram);
    pc.addProgram("ttyterm", ttyterm::makeProgram);
    pc.addProgram("telstation", station::makeTelstation);
    pc.addProgram("rxstation", station::makeRxstation);
    pc.addProgram("librarian", librarian::makeProgram);
    pc.addProgram("condrv", condrv::makeProgram);
    pc.addProgram("setclock", setclock::makeProgram);
}

}  // namespace programs
