// The simulated teleprinter line: every code the station sends comes back as the line's echo,
// complete when the code's last stop bit has left the adapter (one character time after the
// station wrote it), and the far end's traffic arrives at line speed, each code one character
// time after the far end starts it. The line carries one code at a time: the station's own code
// holds it from the moment it is written, so its echo comes in its time and far-end codes wait
// behind it; otherwise the far end's codes follow each other one character time apart. The far
// end plays on the machine's clock: the driver needs no reader thread for it.
//
// `--line none` is a line too: nothing comes back and the far end is silent.
#pragma once
#include <cstdint>

#include "host/lines/opened_line.h"

namespace host::lines {

struct SimLineOptions {
    bool playGreeting = false;  // interactive use: the far end sends its greeting now and then
    uint64_t greetingFirstNs = 5'000'000'000;
    uint64_t greetingEveryNs = 60'000'000'000;
};

// The simulated line, with its far end.
OpenedLine makeSimLine(SimLineOptions options = {});
// `--line none`.
OpenedLine makeSilentLine();

}  // namespace host::lines
