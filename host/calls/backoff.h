// How long to wait before trying again. Two policies, both doubling from a first wait up to a
// limit and starting again from the first once a try succeeds:
// - a refusal (a centralex relay or a directory that answers with an error packet): 15 s,
//   then 30 s, 60 s ... up to 10 minutes, as the network's programs wait;
// - reconnecting after a call (ReconnectPacer): at least 1 s, doubling up to a minute while
//   calls keep ending at once, so a relay that hands over calls that end at once is not
//   called again hundreds of times a second.
// No clock is kept: the caller adds the wait to its own now.
#pragma once
#include <chrono>
#include <string>

namespace host::calls {

class Backoff {
public:
    using Wait = std::chrono::milliseconds;
    Backoff(Wait first, Wait limit) : first_(first), limit_(limit), next_(first) {}

    // The wait before the next try; the one after it is twice as long, up to the limit.
    Wait next() {
        const Wait wait = next_;
        next_ = next_ >= limit_ / 2 ? limit_ : next_ * 2;
        return wait;
    }
    // What next() would say, without moving on.
    Wait peek() const { return next_; }
    // A try succeeded: the next wait is the first again.
    void reset() { next_ = first_; }

private:
    Wait first_, limit_, next_;
};

// For a notice: "15 seconds", "1 minute", "10 minutes" (whole minutes as minutes, else seconds).
std::string waitInWords(Backoff::Wait wait);

inline constexpr std::chrono::seconds REFUSAL_FIRST_WAIT{15}, REFUSAL_LONGEST_WAIT{600};
inline Backoff refusalBackoff() { return Backoff(REFUSAL_FIRST_WAIT, REFUSAL_LONGEST_WAIT); }

class ReconnectPacer {
public:
    static constexpr std::chrono::seconds FIRST_WAIT{1}, LONGEST_WAIT{60};
    // A call shorter than this ended "at once".
    static constexpr std::chrono::seconds QUICK_CALL{5};

    // A call that lasted `lasted` has ended: the wait before connecting again.
    Backoff::Wait afterCall(std::chrono::steady_clock::duration lasted) {
        if (lasted >= QUICK_CALL) backoff_.reset();
        return backoff_.next();
    }

private:
    Backoff backoff_{FIRST_WAIT, LONGEST_WAIT};
};

}  // namespace host::calls
