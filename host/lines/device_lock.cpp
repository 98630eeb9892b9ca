#include "host/lines/device_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace host::lines {
namespace {

// The holder's process id as the file gives it (ASCII digits with blanks around them). Only the
// start of the file is read: the lock folder is shared, and whatever else a file there holds is
// no process id.
std::optional<pid_t> holderOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char start[64];
    in.read(start, sizeof start);
    std::istringstream text(std::string(start, std::size_t(in.gcount())));
    long pid = 0;
    if (!(text >> pid) || pid <= 0) return std::nullopt;
    return pid_t(pid);
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// " (minicom)" when the system tells the process's name.
std::string processName(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(in, name) || name.empty()) return "";
    return " (" + name + ")";
}

}  // namespace

std::string DeviceLock::fileName(const std::string& device) {
    std::error_code ec;
    std::filesystem::path real = std::filesystem::weakly_canonical(device, ec);
    if (ec) real = device;
    std::string name = real.string();
    if (name.starts_with("/dev/")) name.erase(0, 5);
    else name = real.filename().string();
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

bool DeviceLock::take(const std::string& device, const std::string& node, const std::filesystem::path& folder,
                      std::string& error) {
    const std::filesystem::path file = folder / fileName(node);
    char content[16];
    std::snprintf(content, sizeof content, "%10d\n", int(::getpid()));
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const bool written = ::write(fd, content, 11) == 11;
            ::close(fd);
            if (!written) {
                ::unlink(file.c_str());
                return true;  // a full lock folder is no reason to refuse the device
            }
            file_ = file;
            return true;
        }
        if (errno != EEXIST) return true;  // no lock folder we may write: the exclusive open still guards
        const auto holder = holderOf(file);
        if (!holder) {
            error = "the line device " + device + " is locked by " + file.string() +
                    ", which names no process; remove it if no program uses the device";
            return false;
        }
        if (alive(*holder)) {
            error = "the line device " + device + " is in use by process " + std::to_string(*holder) +
                    processName(*holder) + " (lock file " + file.string() + ")";
            return false;
        }
        ::unlink(file.c_str());  // its holder has gone: stale
    }
    error = "the line device " + device + " is being locked by another program just now (" + file.string() + ")";
    return false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& other) noexcept {
    if (this != &other) {
        release();
        file_ = std::move(other.file_);
        other.file_.clear();
    }
    return *this;
}

DeviceLock::~DeviceLock() { release(); }

void DeviceLock::release() {
    if (!file_.empty() && holderOf(file_) == ::getpid()) ::unlink(file_.c_str());
    file_.clear();
}

}  // namespace host::lines
