/*
 * Reads a whole file into memory under a size limit, checking the limit before reading and again
 * while reading. Once the file is open, failures are gathered in one string instead of returned at
 * once, so every path reaches the close.
 */
#include "host/calls/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::calls {

std::optional<std::string> readSmallFile(const std::filesystem::path& file, std::size_t maxBytes, std::string_view what,
                                         std::string& error) {
    const std::string named = std::string(what) + " " + file.string();
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = named + " cannot be read: " + std::strerror(errno);
        return std::nullopt;
    }
    struct stat about {};
    std::string text;
    std::string fault;
    const std::string tooLarge = named + " is larger than " + std::to_string(maxBytes) + " bytes";
    // Asks about the open descriptor, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile.
    if (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
        fault = named + " is not a regular file";
    } else if (std::size_t(about.st_size) > maxBytes) {
        fault = tooLarge;
    } else {
        char chunk[8192];
        // Goes on until the limit is passed, not just reached, so growth shows: with a limit of
        // 100, a file grown to 150 bytes gives 150 and is refused. The excess is at most one
        // chunk.
        while (text.size() <= maxBytes) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                fault = named + " cannot be read: " + std::strerror(errno);
                break;
            }
            if (n == 0) break;
            text.append(chunk, std::size_t(n));
        }
        if (fault.empty() && text.size() > maxBytes) fault = tooLarge;  // it grew while read
    }
    ::close(fd);
    if (!fault.empty()) {
        error = fault;
        return std::nullopt;
    }
    return text;
}

}  // namespace host::calls
