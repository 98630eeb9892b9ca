/*
 * Keeps the directory entry fresh from a thread of its own: run() registers, reports the result
 * through say_, then sleeps for every_ or until told to stop. The destructor has two flags to set,
 * stop_ for the sleep and stopping_ for an exchange under way, and a pipe to wake the latter.
 */
#include "host/lines/itelex/itelex_registration.h"

#include <fcntl.h>
#include <unistd.h>

namespace host::itelex {

Registration::Registration(std::vector<DirectoryServer> servers, uint32_t number, uint16_t pin, uint16_t port, Say say,
                           std::chrono::seconds every, std::function<void(const std::string&)> trace)
    : servers_(std::move(servers)),
      number_(number),
      pin_(pin),
      port_(port),
      say_(std::move(say)),
      trace_(std::move(trace)),
      every_(every) {
    if (::pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe_[0] = wakePipe_[1] = -1;
    // Started last, when the pipe that run() uses is in place.
    thread_ = std::thread([this] { run(); });
}

Registration::~Registration() {
    {
        // stop_ changes under the mutex, so the notify cannot fall between the sleeper's check and
        // its sleep.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_ = true;
    if (wakePipe_[1] >= 0) (void)!::write(wakePipe_[1], "x", 1);
    wake_.notify_all();
    thread_.join();
    // Only after the join, as the thread may still be waiting on the pipe.
    for (int fd : wakePipe_)
        if (fd >= 0) ::close(fd);
}

void Registration::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        // The exchange and say_ run without the mutex, or the destructor would block before it
        // could interrupt them.
        lock.unlock();
        const RegisterResult r = registerPort(servers_, number_, pin_, port_, DIRECTORY_TIMEOUT_MS,
                                              Interrupt{wakePipe_[0], [this] { return stopping_.load(); }, trace_});
        if (stopping_) return;
        const std::string number = std::to_string(number_);
        say_(r.ok ? "i-Telex: registered as number " + number + " on port " + std::to_string(port_) + " with " + r.server +
                        " (it sees this station at " + r.address + ")"
                  : "i-Telex: registering number " + number + " failed (" + r.error + "); trying again in an hour");
        lock.lock();
        wake_.wait_for(lock, every_, [this] { return stop_; });
    }
}

}  // namespace host::itelex
