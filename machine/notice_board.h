// The operator's notices (a line lost or back, a drive folder full): the latest one and a count
// of them, kept on the machine's edge for every front end to show its way. The machine prints
// none of them itself; a front end that shows each as it comes is told of it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace machine {

class NoticeBoard {
public:
    void report(const std::string& message) {
        ++count_;
        latest_ = message;
        if (listener_) listener_(latest_);
    }
    uint64_t count() const { return count_; }
    const std::string& latest() const { return latest_; }
    void setListener(std::function<void(const std::string&)> listener) { listener_ = std::move(listener); }

private:
    uint64_t count_ = 0;
    std::string latest_;
    std::function<void(const std::string&)> listener_;
};

}  // namespace machine
