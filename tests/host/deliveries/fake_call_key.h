// A call key for tests of the deliveries on a whole station: the far end is played here. A dial
// is answered as the test set it up (connected, busy, absent), a who-are-you is answered with
// the far end's answerback a moment later, and each code the station puts on the (simulated)
// line counts as echoed. Everything happens on the machine thread, a moment after it was asked.
#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/call_key.h"
#include "machine/edge.h"

namespace test {

class FakeCallKey final : public host::CallKey {
public:
    static constexpr uint64_t MOMENT_NS = 50'000'000;

    struct FarEnd {
        // What each dial meets, in turn; the last one stays.
        std::deque<host::CallEvent::Failure> dials{host::CallEvent::Failure::None};
        std::optional<std::string> answerback = "12345 FAR D";
        std::optional<std::size_t> loseAfterCodes;  // the connection breaks after that many codes of ours
        bool refusesDials = false;                   // a line that makes no calls
    };

    FakeCallKey(machine::Edge& edge, FarEnd farEnd) : edge_(edge), far_(std::move(farEnd)) {
        edge_.onSent([this](uint8_t code) {
            if (!up_) return;
            ++codesEchoed;
            echoed.push_back(code);
            emit({.kind = Kind::OwnEchoed});
            if (far_.loseAfterCodes && codesEchoed == *far_.loseAfterCodes) {
                up_ = false;
                later({.kind = Kind::Ended, .reason = "the connection was lost"});
            }
        });
    }

    std::string callKeyAction() const override { return ""; }
    void pressCallKey() override {}
    bool dial(const host::calls::DialTarget& target, std::string& why) override {
        if (far_.refusesDials) {
            why = "this line makes no calls";
            return false;
        }
        if (up_ || dialling_) {
            why = "a call is up";
            return false;
        }
        ++dials;
        transcript += "<dial>";
        dialling_ = true;
        const auto failure = far_.dials.front();
        if (far_.dials.size() > 1) far_.dials.pop_front();
        later({.kind = Kind::Dialling, .target = target});
        if (failure == host::CallEvent::Failure::None) {
            later({.kind = Kind::Connected, .host = "far.example", .port = 134, .software = "FarSoft"}, [this] {
                dialling_ = false;
                up_ = true;
            });
        } else {
            later({.kind = Kind::NotThrough, .failure = failure, .reason = "as the far end said"},
                  [this] { dialling_ = false; });
        }
        return true;
    }
    bool askWhoAreYou() override {
        if (!up_) return false;
        transcript += "<wru>";
        if (far_.answerback) later({.kind = Kind::FarText, .text = *far_.answerback});
        return true;
    }
    bool sendAnswerback() override {
        if (!up_) return false;
        transcript += "<our answerback>";
        return true;
    }
    bool hangUp() override {
        if (!up_) return false;
        up_ = false;
        transcript += "<hang up>";
        later({.kind = Kind::Ended, .reason = "", .byUs = true});
        return true;
    }
    void listen(std::function<void(const host::CallEvent&)> listener) override { listeners_.push_back(std::move(listener)); }

    // An incoming call from `address` that sends `text` and ends, at `atNs`.
    void callIn(uint64_t atNs, const std::string& text) {
        edge_.at(atNs, [this, text] {
            emit({.kind = Kind::Connected, .incoming = true, .host = "caller.example", .port = 134, .number = 777,
                  .software = "Caller"});
            transcript += "<incoming>";
            edge_.at(edge_.nowNs() + MOMENT_NS, [this, text] { emit({.kind = Kind::FarText, .incoming = true, .text = text}); });
            edge_.at(edge_.nowNs() + 20 * MOMENT_NS, [this] {
                transcript += "<incoming ended>";
                emit({.kind = Kind::Ended, .incoming = true, .reason = "the far end ended the call"});
            });
        });
    }

    int dials = 0;
    std::size_t codesEchoed = 0;
    std::vector<uint8_t> echoed;  // the codes the station sent while a call was up
    std::string transcript;       // what the far end saw, in order

private:
    using Kind = host::CallEvent::Kind;
    void emit(const host::CallEvent& event) {
        for (auto& listener : listeners_) listener(event);
    }
    void later(host::CallEvent event, std::function<void()> before = {}) {
        edge_.at(edge_.nowNs() + MOMENT_NS, [this, event, before] {
            if (before) before();
            emit(event);
        });
    }

    machine::Edge& edge_;
    FarEnd far_;
    bool up_ = false, dialling_ = false;
    std::vector<std::function<void(const host::CallEvent&)>> listeners_;
};

}  // namespace test
