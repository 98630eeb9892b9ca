// A real teleprinter line on a serial device (`--line /dev/ttyUSB0`): each 5-bit code is one
// character on the wire, at the speed and frame the machine's adapter is programmed for
// (5 data bits, no parity, 2 stop bits, 50 baud for the station; a parity the adapter is
// programmed for is set on the device too). Each code goes to the device when the program writes
// it to the adapter: the device's own wire time and its loop's echo pace the line, so no
// character time is counted twice. The device is held for the run as serial programs hold one:
// opened exclusively and named in a lock file, so a second station cannot split the incoming
// codes with this one; the lock is that of the device node actually opened (a link such as
// /dev/serial/by-id/... may point at another node after the device was plugged in again). When
// the device goes away (unplugged), that is reported, the device is tried again every second,
// and the station keeps running meanwhile.
#pragma once
#include <termios.h>

#include <filesystem>
#include <memory>
#include <string>

#include "host/lines/device_lock.h"
#include "host/lines/opened_line.h"

namespace host::lines {

class TtyLine {
public:
    // Locks, opens and sets the device now, so that a wrong path or a device in use is the
    // operator's error at start. Returns null with `error` set when it cannot. The lock file
    // goes into `lockFolder`.
    static OpenedLine open(const std::string& path, std::string& error, const std::filesystem::path& lockFolder = LOCK_FOLDER);

    // The termios speed constant nearest to `baud` (B50 for 50).
    static speed_t speedFor(double baud);
};

}  // namespace host::lines
