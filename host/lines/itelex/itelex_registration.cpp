#include "host/lines/itelex/itelex_registration.h"

namespace host::itelex {

Registration::Registration(std::vector<DirectoryServer> servers, uint32_t number, uint16_t pin, uint16_t port, Say say,
                           std::chrono::seconds every)
    : servers_(std::move(servers)), number_(number), pin_(pin), port_(port), say_(std::move(say)), every_(every) {
    thread_ = std::thread([this] { run(); });
}

Registration::~Registration() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void Registration::run() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        lock.unlock();
        const RegisterResult r = registerPort(servers_, number_, pin_, port_);
        const std::string number = std::to_string(number_);
        say_(r.ok ? "i-Telex: registered as number " + number + " on port " + std::to_string(port_) + " with " + r.server +
                        " (it sees this station at " + r.address + ")"
                  : "i-Telex: registering number " + number + " failed (" + r.error + "); trying again in an hour");
        lock.lock();
        wake_.wait_for(lock, every_, [this] { return stop_; });
    }
}

}  // namespace host::itelex
