// A far end and a clock for the delivery procedure without a line: the fake answers each dial
// as told, gives its answerback after each who-are-you a code every 150 ms, echoes the text
// at 150 ms a character (or drops the call half-way), and notes everything it received.
// run() plays it against a Delivery or a DeliveryQueue until that is done.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "encoding/encoding.h"
#include "host/calls/delivery.h"

namespace host::calls::testing {

using namespace std::chrono_literals;

inline const std::chrono::system_clock::time_point UTC_START =
    std::chrono::sys_days{std::chrono::January / 4 / 2027} + 5h + 6min + 7s;

class FakeClock final : public DeliveryClock {
public:
    std::chrono::steady_clock::time_point now() const override { return now_; }
    std::chrono::system_clock::time_point utcNow() const override {
        return UTC_START + std::chrono::duration_cast<std::chrono::system_clock::duration>(now_ - origin_);
    }
    void advanceTo(std::chrono::steady_clock::time_point when) {
        if (when > now_) now_ = when;
    }

private:
    std::chrono::steady_clock::time_point origin_{std::chrono::hours(1000)};
    std::chrono::steady_clock::time_point now_ = origin_;
};

struct FarEnd {
    enum class Answer { Connects, Busy, Absent, NotFound, Rejects };
    Answer answer = Answer::Connects;
    bool textStation = false;
    std::string software = "i-Telex 0027";
    std::string answerback = "12345 OFFIC D";       // after the first who-are-you; "" none
    std::string answerbackAfter = "12345 OFFIC D";  // after the second
    bool dropsMidText = false;
};

template <class Events>
class FakeLine final : public CallControl {
public:
    using Steady = std::chrono::steady_clock;
    static constexpr auto CODE_TIME = 150ms;

    FakeLine(FakeClock& clock, std::vector<FarEnd> calls) : clock_(clock), calls_(std::move(calls)) {}
    void attach(Events& events) { events_ = &events; }

    void dial(const DialTarget& target) override {
        dialled.push_back({clock_.now(), target.describe()});
        far_ = dials_ < calls_.size() ? calls_[dials_] : calls_.back();
        ++dials_;
        answerbacksGiven_ = 0;
        later(500ms, [this] {
            switch (far_.answer) {
            case FarEnd::Answer::Connects: events_->connected({far_.software, far_.textStation, "", 0}); break;
            case FarEnd::Answer::Busy: events_->busy(); break;
            case FarEnd::Answer::Absent: events_->absent("no connection"); break;
            case FarEnd::Answer::NotFound: events_->notFound("not in the directory"); break;
            case FarEnd::Answer::Rejects: events_->rejected("the extension is not allowed (na)"); break;
            }
        });
    }
    void askWhoAreYou() override {
        heard += "{WRU}";
        ++sent_;
        const std::string& answerback = answerbacksGiven_++ == 0 ? far_.answerback : far_.answerbackAfter;
        if (answerback.empty() || far_.textStation) return;
        auto at = CODE_TIME;
        for (char32_t ch : U"\r\n" + encoding::decodeUtf8(answerback)) {
            at += CODE_TIME;
            later(at, [this, ch] {
                ++received_;
                events_->codeReceived(ch);
            });
        }
    }
    void sendAnswerback() override {
        heard += "{ZELTAR}";
        sent_ += 8;
    }
    void sendText(const std::string& text) override {
        const auto characters = encoding::decodeUtf8(text);
        if (far_.dropsMidText) {
            const std::size_t half = characters.size() / 2;
            for (std::size_t i = 0; i < half; ++i) encoding::appendUtf8(heard, characters[i]);
            sent_ += half;
            later(CODE_TIME * (half + 1), [this] { events_->callEnded(CallEnding::Lost, "the connection broke"); });
            return;
        }
        heard += text;
        sent_ += characters.size();
        later(CODE_TIME * (characters.size() + 8), [this] { events_->textEchoed(); });
    }
    void hangUp() override {
        heard += "{END}";
        pending_.clear();  // the far end says nothing more
        later(50ms, [this] { events_->callEnded(CallEnding::Here, ""); });
    }
    uint64_t codesSent() const override { return sent_; }
    uint64_t codesReceived() const override { return received_; }

    // Plays until `done()`; fails the test when it does not come within a simulated day.
    void run(const std::function<bool()>& done) {
        const Steady::time_point giveUp = clock_.now() + 24h;
        while (!done()) {
            Steady::time_point next = giveUp;
            if (!pending_.empty()) next = pending_.begin()->first;
            if (const auto deadline = events_->deadline()) next = std::min(next, *deadline);
            if (next >= giveUp) {
                ADD_FAILURE() << "nothing more happens and the delivery is not done";
                return;
            }
            clock_.advanceTo(next);
            while (!pending_.empty() && pending_.begin()->first <= clock_.now()) {
                auto event = std::move(pending_.begin()->second);
                pending_.erase(pending_.begin());
                event();
            }
            events_->tick();
        }
    }

    struct Dial {
        Steady::time_point when;
        std::string target;
    };
    std::vector<Dial> dialled;
    std::string heard;  // what the far end received: text, {WRU}, {ZELTAR} (our answerback), {END}

private:
    void later(Steady::duration after, std::function<void()> event) {
        pending_.emplace(clock_.now() + after, std::move(event));  // the same time: in the order asked
    }

    FakeClock& clock_;
    std::vector<FarEnd> calls_;
    FarEnd far_;
    std::size_t dials_ = 0;
    int answerbacksGiven_ = 0;
    Events* events_ = nullptr;
    std::multimap<Steady::time_point, std::function<void()>> pending_;
    uint64_t sent_ = 0, received_ = 0;
};

}  // namespace host::calls::testing
