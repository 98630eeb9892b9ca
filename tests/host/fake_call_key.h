// A line's call key for tests of what dials through it (the script, the dial prompt): it
// records every dial and redial, and refuses in words when told to.
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "host/call_key.h"

namespace test {

class FakeCallKey : public host::CallKey {
public:
    std::string callKeyAction() const override { return ""; }
    void pressCallKey() override { ++presses; }
    bool dial(const host::calls::DialTarget& target, std::string& why) override {
        dials.push_back(target);
        if (!refusal.empty()) why = refusal;
        return refusal.empty();
    }
    bool redial(std::string& why) override {
        ++redials;
        if (!refusal.empty()) why = refusal;
        return refusal.empty();
    }

    std::vector<host::calls::DialTarget> dials;
    std::atomic<int> redials{0}, presses{0};
    std::string refusal;  // not empty: dial and redial refuse with it
};

}  // namespace test
