/*
 * Appends bytes to a host file through one unbuffered write each, and turns the first failure of a
 * run into a message.
 */
#include "host/printer_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host {

PrinterFile::~PrinterFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool PrinterFile::open(const std::filesystem::path& file, std::string& error) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "--printer " + file.string() + ": " + std::strerror(errno);
        return false;
    }
    // The old descriptor is closed only after the new open succeeded, so a failed open leaves the
    // previous file in use.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    file_ = file;
    return true;
}

std::optional<std::string> PrinterFile::take(uint8_t byte) {
    if (fd_ < 0) return std::nullopt;
    ssize_t n;
    do n = ::write(fd_, &byte, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1) {
        failing_ = false;
        return std::nullopt;
    }
    // A write that returns 0 sets no errno, so ENOSPC serves as its reason.
    const int error = n < 0 ? errno : ENOSPC;
    if (failing_) return std::nullopt;
    failing_ = true;
    return "the printer file " + file_.string() + " cannot be written (" + std::strerror(error) + "); printed bytes are lost";
}

}  // namespace host
