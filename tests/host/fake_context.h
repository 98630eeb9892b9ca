// A LineContext for line back end tests: posted work waits until pump() runs it on the test's
// thread (standing in for the machine thread); timed work runs when the clock is advanced.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "machine/line.h"

namespace test {

class FakeLineContext : public machine::LineContext {
public:
    uint64_t nowNs() const override { return now; }
    void at(uint64_t ns, std::function<void()> fn) override { timed.emplace(ns, std::move(fn)); }
    void post(std::function<void()> fn) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(fn));
        cv.notify_all();
    }
    void receive(uint8_t code) override {
        received.push_back(code);
        receivedAt.push_back(now);
    }
    void report(const std::string& message) override { reports.push_back(message); }

    // Runs posted work until `done` holds or `seconds` pass; returns done(). With nothing
    // posted, the clock skips to timed work, as a waiting machine does.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (!timed.empty() && postedEmpty()) {
                advance(timed.begin()->first - now);
                continue;
            }
            std::vector<std::function<void()>> work;
            {
                std::unique_lock lock(mutex);
                if (!cv.wait_until(lock, deadline, [&] { return !posted.empty(); })) return done();
                work.swap(posted);
            }
            for (auto& fn : work) fn();
        }
        return true;
    }
    // Moves the clock on, running timed work that falls due.
    void advance(uint64_t ns) {
        now += ns;
        while (!timed.empty() && timed.begin()->first <= now) {
            auto fn = std::move(timed.begin()->second);
            timed.erase(timed.begin());
            fn();
        }
    }
    bool postedEmpty() {
        std::lock_guard lock(mutex);
        return posted.empty();
    }
    // Work waiting on the "machine": posted and timed.
    std::size_t pending() {
        std::lock_guard lock(mutex);
        return posted.size() + timed.size();
    }
    bool reported(const std::string& part) const {
        for (const auto& r : reports)
            if (r.find(part) != std::string::npos) return true;
        return false;
    }

    uint64_t now = 0;
    std::multimap<uint64_t, std::function<void()>> timed;
    std::vector<uint8_t> received;
    std::vector<uint64_t> receivedAt;
    std::vector<std::string> reports;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::function<void()>> posted;
};

}  // namespace test
