/*
 * Gathers descriptor copies in a map under the mutex; a worker thread takes the whole map as one
 * round and syncs it with the mutex released, so a slow disk does not hold up request().
 */
#include "dosfs/background_sync.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace dosfs {

BackgroundSync::BackgroundSync() : thread_([this] { run(); }) {}

BackgroundSync::~BackgroundSync() {
    {
        // Without the lock, the worker could test the flag, miss this change and its wake-up, and
        // sleep on.
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundSync::request(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) != 0) return;
    std::lock_guard lock(mutex_);
    // Keyed by device and inode, so two descriptors of one file share an entry.
    auto [place, added] = waiting_.try_emplace({st.st_dev, st.st_ino}, -1);
    if (!added) return;
    place->second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (place->second < 0) {
        waiting_.erase(place);
        return;
    }
    wake_.notify_one();
}

void BackgroundSync::run() {
    // Backdated one interval, so the first round starts without a pause.
    auto lastRound = std::chrono::steady_clock::now() - LEAST_INTERVAL;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return ending_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // ending, nothing left
        // Requests made during this pause join the same round; ending cuts it short.
        wake_.wait_until(lock, lastRound + LEAST_INTERVAL, [&] { return ending_; });
        std::vector<int> files;
        for (const auto& [file, fd] : waiting_) files.push_back(fd);
        waiting_.clear();
        ++rounds_;
        lock.unlock();
        for (int fd : files) {
            ::fdatasync(fd);  // a failure shows at the next write; there is no one to tell here
            ::close(fd);
        }
        lastRound = std::chrono::steady_clock::now();
        lock.lock();
    }
}

}  // namespace dosfs
