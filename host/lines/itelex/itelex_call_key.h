// The i-Telex line's call key (F11) and answerback keys, as the terminal front end sees them on
// the machine thread. The call itself lives on the line's reader thread: a key press goes there
// as a message, and what the key does now comes back from there as a state the connection
// publishes whenever it changes.
#pragma once
#include <memory>
#include <string>

#include "host/call_key.h"
#include "host/lines/line_driver.h"

namespace host::itelex {

// What the keys can do now, as the connection last said.
struct CallKeyState {
    std::string action;   // "end the call", "call again", or "" for nothing
    bool callUp = false;  // the answerback keys have a call to act on
    bool operator==(const CallKeyState&) const = default;
};

// What the keys ask of the connection, on its thread.
class CallKeyTarget {
public:
    virtual ~CallKeyTarget() = default;
    virtual void pressCallKey() = 0;
    virtual void askWhoAreYou() = 0;
    virtual void sendAnswerback() = 0;
    // Where the connection publishes its state (written on the machine thread only).
    virtual std::shared_ptr<CallKeyState> keyState() const = 0;
};

class ItelexCallKey final : public CallKey {
public:
    // `target` is the transport of `line`, and lives as long as it.
    ItelexCallKey(std::shared_ptr<lines::LineDriver> line, CallKeyTarget& target)
        : line_(std::move(line)), target_(target), state_(target.keyState()) {}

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

private:
    const std::shared_ptr<lines::LineDriver> line_;
    CallKeyTarget& target_;
    const std::shared_ptr<const CallKeyState> state_;
};

}  // namespace host::itelex
