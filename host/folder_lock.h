// Holds a folder for one run: an exclusive advisory lock (flock) on the folder itself, so that
// a second holder is refused while the first runs. The kernel drops the lock when the holder
// closes it or the process ends in any way, so a crash leaves nothing stale; nothing is written
// into the folder.
#pragma once
#include <filesystem>

namespace host {

class FolderLock {
public:
    FolderLock() = default;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // False when another holder has the folder. A folder that cannot be locked at all (a file
    // system without locks) counts as taken: there is no one to be refused by.
    bool take(const std::filesystem::path& folder);

private:
    int fd_ = -1;
};

}  // namespace host
