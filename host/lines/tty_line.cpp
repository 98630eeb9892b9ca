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

TtyLine::TtyLine(std::string path) : path_(std::move(path)) {}

std::shared_ptr<TtyLine> TtyLine::open(const std::string& path, std::string& error,
                                       const std::filesystem::path& lockFolder) {
    std::shared_ptr<TtyLine> line(new TtyLine(path));
    // Locked before it is opened (an open may already raise the modem lines); a path that names
    // nothing gets no lock file, only the open's error.
    if (::access(path.c_str(), F_OK) == 0 && !line->lock_.take(path, lockFolder, error)) return nullptr;
    std::lock_guard lock(line->mutex_);
    if (!line->openDevice(error)) return nullptr;
    return line;
}

bool TtyLine::openDevice(std::string& error) {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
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

void TtyLine::closeDevice() {
    if (fd_ < 0) return;
    ::ioctl(fd_, TIOCNXCL);  // a device that stays (hung up, not unplugged) must open again for us
    ::close(fd_);
    fd_ = -1;
}

bool TtyLine::applySettings(std::string& error) {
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
    const speed_t speed = speedFor(frame_.baud);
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

void TtyLine::attach(machine::Edge& edge) {
    if (edge_) return;
    edge_ = &edge;
    inbox_ = LineInbox::make(edge, pacer_);
    if (inbox_->roomFd() < 0 || ::pipe2(wakePipe_, O_CLOEXEC) != 0) {
        edge.report("line " + path_ + ": cannot start its reader");
        return;
    }
    reader_ = std::thread([this] { readLoop(); });
}

TtyLine::~TtyLine() {
    detach();
    std::lock_guard lock(mutex_);
    closeDevice();
}

void TtyLine::detach() {
    if (reader_.joinable()) {
        const char wake = 1;
        (void)!::write(wakePipe_[1], &wake, 1);
        reader_.join();
    }
    for (int& fd : wakePipe_) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    edge_ = nullptr;
}

void TtyLine::transmit(uint8_t code) {
    std::lock_guard lock(mutex_);
    if (fd_ < 0) return;  // the line is down: the code is lost, as on an open wire
    const uint8_t byte = code & 0x1F;
    ssize_t n;
    do n = ::write(fd_, &byte, 1);
    while (n < 0 && errno == EINTR);
}

void TtyLine::configure(const machine::LineFrame& frame) {
    std::string error;
    if (frame.baud <= 0) return;
    pacer_->setCharacterNs(frame.characterNs());
    if (inbox_) inbox_->setCharacterNs(pacer_->characterNs());
    {
        std::lock_guard lock(mutex_);
        frame_ = frame;
        if (fd_ < 0 || applySettings(error)) return;
    }
    if (edge_) edge_->report("line " + path_ + ": " + error);
}

void TtyLine::readLoop() {
    machine::Edge* const edge = edge_;
    auto report = [edge](std::string message) {
        edge->post([edge, message = std::move(message)] { edge->report(message); });
    };
    uint8_t buffer[256];
    while (true) {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = fd_;
        }
        // While the inbox is full the device is left unread: its buffer fills and holds the sender.
        const std::size_t room = inbox_->room();
        pollfd fds[3] = {{wakePipe_[0], POLLIN, 0},
                         {room > 0 ? fd : -1, POLLIN, 0},
                         {room > 0 ? -1 : inbox_->roomFd(), POLLIN, 0}};
        const int ready = ::poll(fds, 3, fd >= 0 ? -1 : REOPEN_INTERVAL_MS);
        if (ready < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        if (fd < 0) {
            std::string error;
            std::lock_guard lock(mutex_);
            if (openDevice(error)) report("line " + path_ + " is back");
            continue;
        }
        if (ready <= 0 || fds[1].revents == 0) continue;
        std::string why = "hung up";
        if (fds[1].revents & POLLIN) {
            const ssize_t n = ::read(fd, buffer, std::min(room, sizeof buffer));
            if (n > 0) {
                inbox_->push(buffer, std::size_t(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            if (n < 0) why = std::strerror(errno);
        }
        {
            std::lock_guard lock(mutex_);
            closeDevice();
        }
        report("line " + path_ + " lost (" + why + "); trying again every second");
    }
}

}  // namespace host::lines
