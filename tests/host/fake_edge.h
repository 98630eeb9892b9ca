// The machine's edge for tests of what sits outside it (line back ends, the terminal front end):
// a clock that moves only when the test says, posted work that waits until the test runs it on
// its own thread (standing in for the machine thread), and a record of what reached the machine.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "machine/edge.h"

namespace test {

class FakeEdge : public machine::Edge {
public:
    // machine::Edge
    void post(std::function<void()> fn) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(fn));
        cv.notify_all();
    }
    uint64_t nowNs() const override { return now; }
    void at(uint64_t ns, std::function<void()> fn) override { timed->add(machine::TimerKey(ns, sequence++), std::move(fn)); }
    machine::Timer schedule(uint64_t ns, std::function<void()> fn) override {
        const machine::TimerKey key(ns, sequence++);
        timed->add(key, std::move(fn));
        return machine::Timer(timed, key);
    }
    void requestStop() override { ++stops; }
    bool stopRequested() const override { return stops > 0; }
    void setHostHook(std::function<void()> fn, int) override { hook = std::move(fn); }
    void callHostHookSoon() override { ++hookAsked; }  // any thread
    void scan(uint8_t code) override {
        scans.push_back(code);
        scanTimes.push_back(now);
    }
    bool keyBufferFull() const override { return bufferFull; }
    machine::ScreenSnapshot screen() const override { return snapshot; }
    void receive(uint8_t code) override {
        received.push_back(code);
        receivedAt.push_back(now);
    }
    void report(const std::string& message) override { reports.push_back(message); }
    uint64_t noticeCount() const override { return reports.size(); }
    std::string latestNotice() const override { return reports.empty() ? std::string() : reports.back(); }
    void onNotice(std::function<void(const std::string&)>) override {}
    void onPrinted(std::function<void(uint8_t)>) override {}
    void onSent(std::function<void(uint8_t)> take) override { sentTaker = std::move(take); }
    // The adapter has put `code` on the line.
    void sent(uint8_t code) {
        if (sentTaker) sentTaker(code);
    }

    // Runs the work posted so far.
    void runPosted() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            work.swap(posted);
        }
        for (auto& fn : work) fn();
    }
    // Moves the clock to `ns`, running timed work as it falls due, each at its own time.
    void runUntil(uint64_t ns) {
        while (!timed->empty() && timed->firstKey().first <= ns) {
            now = timed->firstKey().first;
            timed->takeFirst()();
        }
        now = ns;
    }
    void advance(uint64_t ns) { runUntil(now + ns); }
    // Runs posted work, then every timed event, as the machine's clock would.
    void runAll() {
        runPosted();
        while (!timed->empty()) runUntil(timed->firstKey().first);
    }
    // Runs posted work until `done` holds or `seconds` pass; returns done(). With nothing
    // posted, the clock skips to timed work, as a waiting machine does.
    bool pumpUntil(const std::function<bool()>& done, double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (!timed->empty() && postedCount() == 0) {
                runUntil(timed->firstKey().first);
                continue;
            }
            {
                std::unique_lock lock(mutex);
                if (!cv.wait_until(lock, deadline, [&] { return !posted.empty(); })) return done();
            }
            runPosted();
        }
        return true;
    }
    // Runs posted work until `done` holds or `seconds` pass, the clock standing still.
    bool pumpPostedUntil(const std::function<bool()>& done, double seconds = 5) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            {
                std::unique_lock lock(mutex);
                if (!cv.wait_until(lock, deadline, [&] { return !posted.empty(); })) return done();
            }
            runPosted();
        }
        return true;
    }
    std::size_t postedCount() {
        std::lock_guard lock(mutex);
        return posted.size();
    }
    bool reported(const std::string& part) const {
        for (const auto& r : reports)
            if (r.find(part) != std::string::npos) return true;
        return false;
    }

    uint64_t now = 0;
    std::shared_ptr<machine::TimerQueue> timed = std::make_shared<machine::TimerQueue>();  // by time, then order
    uint64_t sequence = 0;
    std::vector<uint8_t> received;
    std::vector<uint64_t> receivedAt;
    std::vector<std::string> reports;
    std::vector<uint8_t> scans;
    std::vector<uint64_t> scanTimes;
    bool bufferFull = false;
    machine::ScreenSnapshot snapshot;
    std::function<void()> hook;
    std::function<void(uint8_t)> sentTaker;
    std::atomic<int> hookAsked{0};
    int stops = 0;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::function<void()>> posted;
};

}  // namespace test
