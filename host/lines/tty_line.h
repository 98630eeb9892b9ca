// A real teleprinter line on a serial device (`--line /dev/ttyUSB0`): each 5-bit code is one
// character on the wire, at the speed and frame the machine's adapter is programmed for
// (5 data bits, no parity, 2 stop bits, 50 baud for the station; a parity the adapter is
// programmed for is set on the device too). The device is held for the run as serial programs
// hold one: opened exclusively and named in a lock file, so a second station cannot split the
// incoming codes with this one. A reader thread hands received codes to the machine at line speed
// and reads no faster (see LineInbox). When the device goes away (unplugged), that is reported,
// the device is tried again every second, and the station keeps running meanwhile.
#pragma once
#include <termios.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/lines/device_lock.h"
#include "host/lines/line_inbox.h"
#include "machine/line.h"
#include "machine/line_pacer.h"

namespace host::lines {

class TtyLine final : public machine::Line {
public:
    // Locks, opens and sets the device now, so that a wrong path or a device in use is the
    // operator's error at start. Returns null with `error` set when it cannot. The lock file
    // goes into `lockFolder`.
    static std::shared_ptr<TtyLine> open(const std::string& path, std::string& error,
                                         const std::filesystem::path& lockFolder = LOCK_FOLDER);
    ~TtyLine() override;

    void attach(machine::Edge& edge) override;
    void transmit(uint8_t code) override;
    void configure(const machine::LineFrame& frame) override;
    void detach() override;

    // The termios speed constant nearest to `baud` (B50 for 50).
    static speed_t speedFor(double baud);

private:
    explicit TtyLine(std::string path);
    bool openDevice(std::string& error);  // with mutex_ held
    void closeDevice();                   // with mutex_ held
    bool applySettings(std::string& error);  // with mutex_ held
    void readLoop();

    const std::string path_;
    DeviceLock lock_;
    std::mutex mutex_;  // guards fd_ and the settings between the machine and the reader thread
    int fd_ = -1;
    machine::LineFrame frame_;
    machine::Edge* edge_ = nullptr;
    std::shared_ptr<machine::LinePacer> pacer_ = std::make_shared<machine::LinePacer>();  // machine thread only
    std::shared_ptr<LineInbox> inbox_;  // made at attach
    std::thread reader_;
    int wakePipe_[2] = {-1, -1};
};

}  // namespace host::lines
