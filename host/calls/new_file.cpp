/*
 * Creates or moves a file under the first free name, leaving the choice to the kernel: each name
 * is tried by the very call that takes it. A separate look beforehand would let another process
 * take the name in between. Both public functions walk the same names from numbered() and go on to
 * the next only when the error is that the name exists; any other error ends the attempt.
 */
#include "host/calls/new_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace host::calls {
namespace {

// The plain name is the first try, so the last one carries "-99".
constexpr int MAX_TRIES = 99;

// "X.txt" with "-N" before the extension (N from 2); a name without one gets it at the end.
std::string numbered(const std::string& name, int n) {
    if (n == 1) return name;
    const auto dot = name.rfind('.');
    const std::string suffix = "-" + std::to_string(n);
    // Only the last dot counts: "a.tar.gz" becomes "a.tar-2.gz". A dot at the very start begins no
    // extension, so ".note" becomes ".note-2".
    return dot == std::string::npos || dot == 0 ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}

bool writeAll(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t n = ::write(fd, content.data(), content.size());
        // A signal came before anything was written; the same bytes are tried again. A short write
        // is no failure either: the loop goes on with the rest.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        content.remove_prefix(std::size_t(n));
    }
    return true;
}

bool isFileName(const std::string& name) {
    // A slash or ".." would lead out of the folder the caller chose.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string noFreeName(const std::filesystem::path& folder, const std::string& name) {
    return "no free name for " + (folder / name).string() + " after " + std::to_string(MAX_TRIES) + " tries";
}

}  // namespace

std::optional<std::filesystem::path> writeNewFile(const std::filesystem::path& folder, const std::string& name,
                                                  std::string_view content, std::string& error) {
    if (!isFileName(name)) {
        error = "'" + name + "' is no file name";
        return std::nullopt;
    }
    for (int n = 1; n <= MAX_TRIES; ++n) {
        const std::filesystem::path path = folder / numbered(name, n);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            error = path.string() + " cannot be created: " + std::strerror(errno);
            return std::nullopt;
        }
        const bool written = writeAll(fd, content);
        // Kept before close(), which may set errno itself.
        const int why = errno;
        // close() is checked as well, since some file systems report a failed write only there.
        if (::close(fd) != 0 || !written) {
            ::unlink(path.c_str());
            error = path.string() + " cannot be written: " + std::strerror(written ? errno : why);
            return std::nullopt;
        }
        return path;
    }
    error = noFreeName(folder, name);
    return std::nullopt;
}

std::optional<std::filesystem::path> moveToFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                                    const std::string& name, std::string& error) {
    if (!isFileName(name)) {
        error = "'" + name + "' is no file name";
        return std::nullopt;
    }
    for (int n = 1; n <= MAX_TRIES; ++n) {
        const std::filesystem::path path = folder / numbered(name, n);
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return path;
        // A file system without the no-replace rename: a second name, then the first one gone.
        if (errno == EINVAL && ::link(from.c_str(), path.c_str()) == 0) {
            ::unlink(from.c_str());
            return path;
        }
        // This also serves the link above: when it fails because the name is taken, errno has
        // changed from EINVAL to EEXIST and the next number is tried.
        if (errno == EEXIST) continue;
        error = from.string() + " cannot be moved to " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    error = noFreeName(folder, name);
    return std::nullopt;
}

}  // namespace host::calls
