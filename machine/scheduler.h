// The machine's virtual clock and the functions scheduled on it. The clock only moves forward.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace machine {

// The functions waiting on the clock, by time and then by the order they were scheduled. Their
// order is a vector of small plain entries sorted latest first: the next one is taken from the
// back, what is scheduled soon (the next timer tick) goes in near the back, and a burst of
// codes for the line moves only plain entries. The functions themselves stay in slots that are
// used again, so that scheduling allocates nothing once the queue has been as long before.
using TimerKey = std::pair<uint64_t, uint64_t>;

class TimerQueue {
public:
    bool empty() const { return order_.empty(); }
    std::size_t size() const { return order_.size(); }
    TimerKey firstKey() const { return order_.back().key; }  // not empty
    TimerKey secondKey() const { return order_[order_.size() - 2].key; }  // at least two
    void add(TimerKey key, std::function<void()> fn) {
        uint32_t slot;
        if (freeSlots_.empty()) {
            slot = uint32_t(slots_.size());
            slots_.push_back(std::move(fn));
        } else {
            slot = freeSlots_.back();
            freeSlots_.pop_back();
            slots_[slot] = std::move(fn);
        }
        order_.insert(placeNew(key), Entry{key, slot});
    }
    std::function<void()> takeFirst() {  // not empty
        const uint32_t slot = order_.back().slot;
        order_.pop_back();
        return release(slot);
    }
    bool contains(TimerKey key) const {
        const auto it = place(key);
        return it != order_.begin() && std::prev(it)->key == key;
    }
    void erase(TimerKey key) {
        const auto it = place(key);
        if (it == order_.begin() || std::prev(it)->key != key) return;
        const uint32_t slot = std::prev(it)->slot;
        order_.erase(std::prev(it));
        release(slot);  // what the function holds goes now
    }

private:
    struct Entry {
        TimerKey key;
        uint32_t slot;
    };
    std::function<void()> release(uint32_t slot) {
        std::function<void()> fn = std::move(slots_[slot]);
        slots_[slot] = nullptr;
        freeSlots_.push_back(slot);
        return fn;
    }
    // Where a new key goes: looked for from the back first, where what is scheduled soon goes.
    std::vector<Entry>::const_iterator placeNew(TimerKey key) const {
        auto it = order_.end();
        for (int step = 0; step < 8 && it != order_.begin(); ++step, --it)
            if (std::prev(it)->key >= key) return it;
        return place(key);
    }
    // The first entry earlier than `key`; the one before it, if any, is `key` or later.
    std::vector<Entry>::const_iterator place(TimerKey key) const {
        return std::partition_point(order_.begin(), order_.end(), [&](const Entry& e) { return e.key >= key; });
    }
    std::vector<Entry> order_;
    std::vector<std::function<void()>> slots_;
    std::vector<uint32_t> freeSlots_;
};

// A scheduled call that is called off when its Timer is reset, cancelled or destroyed, so that
// whoever scheduled it can go without leaving a call to itself on the clock. Move-only. It may
// outlive the machine: a cancel then finds nothing to call off.
class Timer {
public:
    Timer() = default;
    Timer(std::weak_ptr<TimerQueue> queue, TimerKey key) : queue_(std::move(queue)), key_(key) {}
    Timer(Timer&& other) noexcept : queue_(std::move(other.queue_)), key_(other.key_) { other.queue_.reset(); }
    Timer& operator=(Timer&& other) noexcept {
        if (this != &other) {
            cancel();
            queue_ = std::move(other.queue_);
            key_ = other.key_;
            other.queue_.reset();
        }
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() { cancel(); }

    void cancel() {
        if (auto queue = queue_.lock()) queue->erase(key_);
        queue_.reset();
    }
    // Scheduled, and neither run (nor running) nor cancelled.
    bool pending() const {
        auto queue = queue_.lock();
        return queue && queue->contains(key_);
    }

private:
    std::weak_ptr<TimerQueue> queue_;
    TimerKey key_{};
};

class Scheduler {
public:
    uint64_t now() const { return now_; }
    void advanceBy(uint64_t ns) { now_ += ns; }
    void advanceTo(uint64_t ns) {
        if (ns > now_) now_ = ns;
    }

    // Runs fn when the clock has reached ns; functions due at the same time run in the order
    // they were scheduled. For work on something that lasts as long as the machine.
    void at(uint64_t ns, std::function<void()> fn) {
        events_->add(TimerKey(ns, sequence_++), std::move(fn));
        if (ns < firstNs_) firstNs_ = ns;
    }
    // The same, called off when the returned Timer goes.
    [[nodiscard]] Timer schedule(uint64_t ns, std::function<void()> fn) {
        const TimerKey key(ns, sequence_++);
        events_->add(key, std::move(fn));
        if (ns < firstNs_) firstNs_ = ns;
        return Timer(events_, key);
    }
    std::optional<uint64_t> nextEventTime() const {
        if (events_->empty()) return std::nullopt;
        return events_->firstKey().first;
    }
    // The time of the event after the next one.
    std::optional<uint64_t> eventTimeAfterNext() const {
        if (events_->size() < 2) return std::nullopt;
        return events_->secondKey().first;
    }
    // Whether something may be due: checked at every safe point, so it looks at one number.
    bool mayBeDue() const { return firstNs_ <= now_; }
    // Runs every function due by now, including those the ones run schedule for now.
    void runDue() {
        while (!events_->empty() && events_->firstKey().first <= now_) events_->takeFirst()();
        firstNs_ = events_->empty() ? NEVER : events_->firstKey().first;
    }

private:
    static constexpr uint64_t NEVER = ~0ull;
    uint64_t now_ = 0;
    uint64_t sequence_ = 0;
    // No function is due before this; a cancelled Timer may leave it early, never late.
    uint64_t firstNs_ = NEVER;
    std::shared_ptr<TimerQueue> events_ = std::make_shared<TimerQueue>();
};

}  // namespace machine
