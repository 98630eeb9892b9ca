// The machine's virtual clock and the functions scheduled on it. The clock only moves forward.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace machine {

class Scheduler {
public:
    uint64_t now() const { return now_; }
    void advanceBy(uint64_t ns) { now_ += ns; }
    void advanceTo(uint64_t ns) {
        if (ns > now_) now_ = ns;
    }

    // Runs fn when the clock has reached ns; functions due at the same time run in the order
    // they were scheduled.
    void at(uint64_t ns, std::function<void()> fn) { events_.emplace(std::make_pair(ns, sequence_++), std::move(fn)); }
    std::optional<uint64_t> nextEventTime() const {
        if (events_.empty()) return std::nullopt;
        return events_.begin()->first.first;
    }
    // Runs every function due by now, including those the ones run schedule for now.
    void runDue() {
        while (!events_.empty() && events_.begin()->first.first <= now_) {
            auto node = events_.extract(events_.begin());
            node.mapped()();
        }
    }

private:
    uint64_t now_ = 0;
    uint64_t sequence_ = 0;
    std::map<std::pair<uint64_t, uint64_t>, std::function<void()>> events_;
};

}  // namespace machine
