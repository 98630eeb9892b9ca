// The lock file that serial programs agree on: LCK..NAME in the lock folder (/var/lock), NAME
// the device's name below /dev with '/' as '_', holding the holder's process id as ten ASCII
// digits and a line end. A lock file whose process has gone is stale and is taken over. A lock
// folder that cannot be written is no reason to refuse the device: the exclusive open still
// guards it.
#pragma once
#include <filesystem>
#include <string>

namespace host::lines {

inline constexpr const char* LOCK_FOLDER = "/var/lock";

class DeviceLock {
public:
    DeviceLock() = default;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    DeviceLock& operator=(DeviceLock&& other) noexcept;  // gives up the lock held before
    ~DeviceLock();  // removes the lock file while it still names this process

    // Locks the device node `node` (what `device`, as the operator named it, points at now).
    // False with `error` naming the device and its holder when a live process holds it.
    bool take(const std::string& device, const std::string& node, const std::filesystem::path& folder,
              std::string& error);
    // This lock is the one for `node` in `folder`.
    bool holds(const std::string& node, const std::filesystem::path& folder) const {
        return !file_.empty() && file_ == folder / fileName(node);
    }

    // The lock file's name for a device path: "LCK..ttyUSB0" for /dev/ttyUSB0 (or a link to it).
    static std::string fileName(const std::string& device);

private:
    void release();
    std::filesystem::path file_;  // empty: no lock file of ours
};

}  // namespace host::lines
