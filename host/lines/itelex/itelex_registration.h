// A listening station registers its port under its number in the directory: at start and then
// every hour, on a thread of its own, saying each result in words (never the PIN).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/lines/itelex/itelex_directory.h"

namespace host::itelex {

class Registration {
public:
    using Say = std::function<void(std::string)>;
    // `trace`, when given, hears each packet of the exchanges (from the registration's thread).
    Registration(std::vector<DirectoryServer> servers, uint32_t number, uint16_t pin, uint16_t port, Say say,
                 std::chrono::seconds every = std::chrono::hours(1),
                 std::function<void(const std::string&)> trace = nullptr);
    ~Registration();  // stops the thread, waiting at most for the exchange under way
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    void run();

    const std::vector<DirectoryServer> servers_;
    const uint32_t number_;
    const uint16_t pin_, port_;
    const Say say_;
    const std::function<void(const std::string&)> trace_;
    const std::chrono::seconds every_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::atomic<bool> stopping_{false};
    int wakePipe_[2] = {-1, -1};  // cuts a connection under way short when the line stops
    std::thread thread_;
};

}  // namespace host::itelex
