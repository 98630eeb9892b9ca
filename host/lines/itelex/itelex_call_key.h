// The i-Telex line's call key (F11) and answerback keys, as the terminal front end sees them on
// the machine thread. The call itself lives on the line's reader thread: a key press goes there
// as a message, and what the key does now comes back from there as a state the connection
// publishes whenever it changes.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/call_key.h"
#include "host/lines/line_driver.h"

namespace host::itelex {

// What the keys can do now, as the connection last said.
struct CallKeyState {
    std::string action;      // "end the call", "call again", or "" for nothing
    bool callUp = false;     // the answerback keys have a call to act on
    bool dialling = false;   // a dial is under way (or its redial waits)
    bool hasTarget = false;  // something has been dialled: the key can dial it again
    bool operator==(const CallKeyState&) const = default;
};

// Who hears the call's events: kept on the machine thread, where they are given.
using CallListeners = std::vector<std::function<void(const CallEvent&)>>;

// What the keys ask of the connection, on its thread.
class CallKeyTarget {
public:
    virtual ~CallKeyTarget() = default;
    virtual void pressCallKey() = 0;
    virtual void askWhoAreYou() = 0;
    virtual void sendAnswerback() = 0;
    virtual void dial(const calls::DialTarget& target) = 0;  // a call up refuses it, in words
    virtual void redial() = 0;
    virtual void hangUp() = 0;
    // Who hears the events (added to on the machine thread only).
    virtual std::shared_ptr<CallListeners> listeners() const = 0;
    // Where the connection publishes its state (written on the machine thread only).
    virtual std::shared_ptr<CallKeyState> keyState() const = 0;
};

class ItelexCallKey final : public CallKey {
public:
    // `target` is the transport of `line`, and lives as long as it.
    ItelexCallKey(std::shared_ptr<lines::LineDriver> line, CallKeyTarget& target)
        : line_(std::move(line)), target_(target), state_(target.keyState()), listeners_(target.listeners()) {}

    std::string callKeyAction() const override { return state_->action; }
    void pressCallKey() override {
        line_->toTransport([&target = target_] { target.pressCallKey(); });
    }
    bool askWhoAreYou() override {
        if (!state_->callUp) return false;
        line_->toTransport([&target = target_] { target.askWhoAreYou(); });
        return true;
    }
    bool sendAnswerback() override {
        if (!state_->callUp) return false;
        line_->toTransport([&target = target_] { target.sendAnswerback(); });
        return true;
    }

    bool dial(const calls::DialTarget& target, std::string& why) override {
        if (state_->callUp) {
            why = "a call is up: end it first (F11)";
            return false;
        }
        line_->toTransport([&target_ = target_, target] { target_.dial(target); });
        return true;
    }
    bool redial(std::string& why) override {
        if (state_->callUp) {
            why = "a call is up: end it first (F11)";
            return false;
        }
        if (!state_->hasTarget) {
            why = "nothing has been dialled yet";
            return false;
        }
        line_->toTransport([&target = target_] { target.redial(); });
        return true;
    }
    bool hangUp() override {
        if (!state_->callUp && !state_->dialling) return false;
        line_->toTransport([&target = target_] { target.hangUp(); });
        return true;
    }
    void listen(std::function<void(const CallEvent&)> listener) override { listeners_->push_back(std::move(listener)); }

private:
    const std::shared_ptr<lines::LineDriver> line_;
    CallKeyTarget& target_;
    const std::shared_ptr<const CallKeyState> state_;
    const std::shared_ptr<CallListeners> listeners_;
};

}  // namespace host::itelex
