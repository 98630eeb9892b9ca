#include "host/lines/tty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace host::lines {
namespace {

constexpr int REOPEN_INTERVAL_MS = 1000;

struct Speed {
    double baud;
    speed_t constant;
};
constexpr Speed SPEEDS[] = {
    {50, B50},       {75, B75},       {110, B110},     {134.5, B134},   {150, B150},     {200, B200},
    {300, B300},     {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400},   {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
};

tcflag_t sizeFor(int dataBits) {
    switch (dataBits) {
    case 6: return CS6;
    case 7: return CS7;
    case 8: return CS8;
    default: return CS5;
    }
}

const char* parityName(machine::LineFrame::Parity parity) {
    switch (parity) {
    case machine::LineFrame::Parity::Odd: return "odd parity";
    case machine::LineFrame::Parity::Even: return "even parity";
    default: return "no parity";
    }
}

tcflag_t parityFlags(machine::LineFrame::Parity parity) {
    switch (parity) {
    case machine::LineFrame::Parity::Odd: return PARENB | PARODD;
    case machine::LineFrame::Parity::Even: return PARENB;
    default: return 0;
    }
}

std::string describe(const machine::LineFrame& f) {
    char text[112];
    std::snprintf(text, sizeof text, "%g baud, %d data bits, %s, %g stop bits", f.baud, f.dataBits, parityName(f.parity), f.stopBits);
    return text;
}

// Unix98 pseudo-terminal slaves (majors 136-143) carry bytes, not frames on a wire: the kernel
// keeps them at 8 data bits whatever is asked, and that is no fault there.
bool isPseudoTerminal(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
}

}  // namespace

speed_t TtyLine::speedFor(double baud) {
    const Speed* best = &SPEEDS[0];
    for (const auto& s : SPEEDS)
        if (std::fabs(s.baud - baud) < std::fabs(best->baud - baud)) best = &s;
    return best->constant;
}

namespace {

// The serial device as the line's transport: bytes in and out, the device's settings, its lock.
class SerialDevice final : public LineTransport {
public:
    SerialDevice(std::string path, std::filesystem::path lockFolder)
        : path_(std::move(path)), lockFolder_(std::move(lockFolder)) {}
    ~SerialDevice() override { closeDevice(); }

    bool openNow(std::string& error) { return openDevice(error); }

    Echo echo() const override { return Echo::ByDevice; }
    bool writesAtStart() const override { return true; }

    void start(LineSink& sink) override { sink_ = &sink; }

    void send(uint8_t code) override {
        if (fd_ < 0) return;  // the line is down: the code is lost, as on an open wire
        ssize_t n;
        do n = ::write(fd_, &code, 1);
        while (n < 0 && errno == EINTR);
    }

    void configure(const machine::LineFrame& frame) override {
        std::string error;
        frame_ = frame;
        if (fd_ < 0 || applySettings(error)) return;
        if (sink_) sink_->notice("line " + path_ + ": " + error);
    }

    void prepare(LineWait& wait, std::size_t room) override {
        deviceAt_ = SIZE_MAX;
        if (fd_ < 0) wait.within(REOPEN_INTERVAL_MS);
        else if (room > 0) deviceAt_ = wait.add(fd_, POLLIN);
    }

    void service(const LineWait& wait, std::size_t room) override {
        const int fd = fd_;
        if (fd < 0) {
            reopen();
            return;
        }
        const short events = wait.revents(deviceAt_);
        if (deviceAt_ == SIZE_MAX || events == 0) return;
        std::string why = "hung up";
        if (events & POLLIN) {
            uint8_t buffer[256];
            const ssize_t n = ::read(fd, buffer, std::min(room, sizeof buffer));
            if (n > 0) {
                sink_->received(buffer, std::size_t(n));
                return;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
            if (n < 0) why = std::strerror(errno);
        }
        closeDevice();
        sink_->notice("line " + path_ + " lost (" + why + "); trying again every second");
    }

private:
    void reopen() {
        std::string error;
        if (openDevice(error)) {
            lastTrouble_.clear();
            sink_->notice("line " + path_ + " is back");
        } else if (lockRefused_ && error != lastTrouble_) {
            lastTrouble_ = error;  // said once, not every second
            sink_->notice(error + "; trying again every second");
        }
    }

    // The node the path names now is locked before it is opened (an open may
    // already raise the modem lines), and that node is what is opened: a link moved meanwhile
    // cannot give us a device under another's lock. A path that names nothing gets no lock file,
    // only the open's error.
    bool openDevice(std::string& error) {
        lockRefused_ = false;
        std::error_code ec;
        std::filesystem::path node = std::filesystem::weakly_canonical(path_, ec);
        if (ec) node = path_;
        if (::access(node.c_str(), F_OK) == 0 && !lock_.holds(node.string(), lockFolder_)) {
            DeviceLock fresh;
            if (!fresh.take(path_, node.string(), lockFolder_, error)) {
                lockRefused_ = true;
                return false;
            }
            lock_ = std::move(fresh);  // the old node's lock goes
        }
        const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == EBUSY) {
            error = "the line device " + path_ + " is in use by another program, which holds it exclusively";
            return false;
        }
        if (fd < 0) {
            error = "cannot open the line device " + path_ + ": " + std::strerror(errno);
            return false;
        }
        if (!::isatty(fd)) {
            ::close(fd);
            error = "the line device " + path_ + " is not a serial device";
            return false;
        }
        fd_ = fd;
        ::ioctl(fd_, TIOCEXCL);  // no further open but by the superuser, as long as we hold it
        if (!applySettings(error)) {
            closeDevice();
            return false;
        }
        return true;
    }

    void closeDevice() {
        if (fd_ < 0) return;
        ::ioctl(fd_, TIOCNXCL);  // a device that stays (hung up, not unplugged) must open again for us
        ::close(fd_);
        fd_ = -1;
    }

    bool applySettings(std::string& error) {
        termios t{};
        if (::tcgetattr(fd_, &t) != 0) {
            error = "cannot read the settings of " + path_ + ": " + std::strerror(errno);
            return false;
        }
        ::cfmakeraw(&t);
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cflag |= sizeFor(frame_.dataBits) | parityFlags(frame_.parity) | CREAD | CLOCAL;
        if (frame_.stopBits > 1) t.c_cflag |= CSTOPB;
        t.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        const speed_t speed = TtyLine::speedFor(frame_.baud);
        ::cfsetispeed(&t, speed);
        ::cfsetospeed(&t, speed);
        termios back{};
        if (::tcsetattr(fd_, TCSANOW, &t) != 0 || ::tcgetattr(fd_, &back) != 0) {
            error = "cannot set " + path_ + " to " + describe(frame_) + ": " + std::strerror(errno);
            return false;
        }
        // tcsetattr succeeds when the driver takes any part of the request: check the frame.
        const bool frameTaken = (back.c_cflag & CSIZE) == sizeFor(frame_.dataBits) &&
                                (back.c_cflag & (PARENB | PARODD)) == parityFlags(frame_.parity) &&
                                bool(back.c_cflag & CSTOPB) == (frame_.stopBits > 1);
        if ((!frameTaken && !isPseudoTerminal(fd_)) || ::cfgetospeed(&back) != speed) {
            error = "the line device " + path_ + " does not take " + describe(frame_);
            return false;
        }
        return true;
    }

    const std::string path_;
    const std::filesystem::path lockFolder_;
    LineSink* sink_ = nullptr;
    int fd_ = -1;
    machine::LineFrame frame_;
    DeviceLock lock_;
    bool lockRefused_ = false;
    std::string lastTrouble_;
    std::size_t deviceAt_ = SIZE_MAX;  // the device's place in the wait
};

}  // namespace

OpenedLine TtyLine::open(const std::string& path, std::string& error, const std::filesystem::path& lockFolder) {
    auto device = std::make_unique<SerialDevice>(path, lockFolder);
    if (!device->openNow(error)) return {};
    OpenedLine opened;
    opened.line = std::make_shared<LineDriver>(std::move(device));
    return opened;
}

}  // namespace host::lines
