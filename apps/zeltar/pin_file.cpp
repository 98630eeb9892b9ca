/*
 * Opens the path once, then checks the type and reads up to the limit through that one descriptor,
 * which is closed on success and failure alike.
 */
#include "apps/zeltar/pin_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeltar {

namespace {

// Has no case for symbolic links: open follows them, so the mode is the target's.
const char* whatItIs(mode_t mode) {
    if (S_ISFIFO(mode)) return "a pipe";
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

}  // namespace

std::optional<std::string> readPinFileStart(const std::string& path, std::size_t limit, std::string& error) {
    // O_NONBLOCK: opening a FIFO does not wait for a writer; what the name is comes from the
    // descriptor itself, so a name swapped after the check changes nothing.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + " (" + std::strerror(errno) + ")";
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Built before close, which may overwrite errno.
        error = "cannot read " + path + " (" + std::strerror(errno) + ")";
        ::close(fd);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        error = path + " is " + whatItIs(status.st_mode) + ", not a regular file";
        ::close(fd);
        return std::nullopt;
    }
    std::string start(limit, '\0');
    std::size_t got = 0;
    // One read may return less than asked. With limit 64 and a 10-byte file, got becomes 10, then
    // a read of 0 ends the loop.
    while (got < limit) {
        const ssize_t n = ::read(fd, start.data() + got, limit - got);
        // A signal came before any byte did; the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path + " (" + std::strerror(errno) + ")";
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    ::close(fd);
    // Drops the unused zero filler; an empty file yields an empty string, not nullopt.
    start.resize(got);
    return start;
}

}  // namespace zeltar
