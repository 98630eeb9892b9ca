// A stop asked for from any thread (the script's end, the operator closing the front end). It
// is sticky: the foreground program unwinds at its next safe point, idle time ends, and later
// runs end at once.
#pragma once
#include <atomic>
#include <exception>
#include <functional>

namespace machine {

// Thrown at a safe point of the foreground program once a stop is asked for.
struct StopUnwind {};

class StopSignal {
public:
    void request() { stop_ = true; }
    bool requested() const { return stop_; }
    // Whether a foreground program is running (a stop unwinds only a foreground program).
    void setForegroundCheck(std::function<bool()> check) { foreground_ = std::move(check); }

    // Throws StopUnwind when a stop is asked for and the code at this safe point is the
    // foreground program itself: never a handler, scheduled or posted work, or a destructor
    // on the way out.
    void check(bool inHandlerOrWork) const {
        if (stop_ && !inHandlerOrWork && foreground_ && foreground_() && std::uncaught_exceptions() == 0)
            throw StopUnwind{};
    }

private:
    std::atomic<bool> stop_{false};
    std::function<bool()> foreground_;
};

}  // namespace machine
