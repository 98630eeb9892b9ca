// Work that host threads (terminal input, line readers, the front end) post for the machine
// thread, and the wake-up of a machine that sleeps while it waits. Host threads never touch
// machine state themselves; what they post runs at the machine's next safe point.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace machine {

class HostWork {
public:
    // Any thread.
    void post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            posts_.push_back(std::move(fn));
            pending_ = true;
        }
        wake_.notify_all();
    }
    bool pending() const { return pending_; }
    // Any thread, after changing what a sleeper waits for: it looks again.
    void wake() {
        { std::lock_guard<std::mutex> lock(mutex_); }
        wake_.notify_all();
    }

    // Machine thread: runs what was posted, in order.
    void drain() {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            work.swap(posts_);
            pending_ = false;
        }
        for (auto& fn : work) fn();
    }
    // Machine thread: sleeps until `deadline`, posted work, or `alsoWhen` holds.
    template <class Condition>
    void sleepUntil(std::chrono::steady_clock::time_point deadline, Condition alsoWhen) {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_until(lock, deadline, [&] { return pending_.load() || alsoWhen(); });
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posts_;
    std::atomic<bool> pending_{false};
};

}  // namespace machine
