// The two editions of the station terminal as DOS starts them: one Terminal per run.
#include "station/station.h"

#include "station/terminal.h"

namespace station {

std::unique_ptr<platform::Program> makeTelstation() { return platform::makeProgram<Terminal>(TELSTATION); }
std::unique_ptr<platform::Program> makeRxstation() { return platform::makeProgram<Terminal>(RXSTATION); }

}  // namespace station
