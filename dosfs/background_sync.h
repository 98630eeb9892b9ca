// Files' data written to the disk on a thread of its own, at most about once a second: a
// program that commits after every line never waits for a slow disk (an SD card can take a
// second), and the disk is not asked more often than that however often it commits.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/types.h>

namespace dosfs {

class BackgroundSync {
public:
    BackgroundSync();
    ~BackgroundSync();  // what was asked for is synced before it returns
    BackgroundSync(const BackgroundSync&) = delete;
    BackgroundSync& operator=(const BackgroundSync&) = delete;

    // The open file `fd` is to be synced soon. It is synced through a copy of the descriptor,
    // so the caller may close its own at once. Asked again before the sync, it is synced once.
    void request(int fd);
    // How many times the files asked for have been taken to be synced: while it is what it was
    // when a file was asked for, that file is still to be synced, with everything written since.
    uint64_t rounds() const { return rounds_.load(); }

private:
    void run();

    static constexpr std::chrono::milliseconds LEAST_INTERVAL{1000};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::pair<dev_t, ino_t>, int> waiting_;  // the file -> a copy of a descriptor of it
    bool ending_ = false;
    std::atomic<uint64_t> rounds_{0};
    std::thread thread_;  // last: started when the rest is ready
};

}  // namespace dosfs
