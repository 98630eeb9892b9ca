// The delivery procedure's hands on the running station: the dial, the who-are-you, the
// answerback and the hang-up go to the line's call key; the telegram is typed on the ZELTAR
// keyboard, so the station program sends it at line pace, shows it and logs it on drive B as
// it does an operator's typing.
//
// The text counts as echoed once the typist has typed all of it and the line has echoed no
// code of the station's own for QUIET_NS (eight character times at 50 baud): the station
// program sends what was typed at line pace, one code every character time, so a pause that
// long after the typing means its last code has gone out and come back.
//
// Codes are counted from the call's events: each echo of a code of the station's own is one
// code sent, each character the far end sent one received.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/call_key.h"
#include "host/calls/delivery.h"
#include "machine/edge.h"
#include "machine/typist.h"

namespace host::deliveries {

// The keystrokes that type `utf8` on the ZELTAR keyboard (a line end is Enter); none when a
// character cannot be typed (a prepared telegram has none such).
std::optional<std::vector<machine::Typist::Keystroke>> keystrokesForText(std::string_view utf8);

class StationCallControl final : public calls::CallControl {
public:
    static constexpr uint64_t QUIET_NS = 8 * 150'000'000ull;

    // `echoed` is told when the text sent last has come back whole. Machine thread.
    StationCallControl(CallKey& key, machine::Edge& edge, std::function<void()> echoed);

    void dial(const calls::DialTarget& target) override;
    void askWhoAreYou() override { key_.askWhoAreYou(); }
    void sendAnswerback() override { key_.sendAnswerback(); }
    void sendText(const std::string& text) override;
    void hangUp() override { key_.hangUp(); }
    uint64_t codesSent() const override { return sent_; }
    uint64_t codesReceived() const override { return received_; }

    // From the call's events.
    void ownCodeEchoed();
    void farCharacters(std::size_t count) { received_ += count; }
    // Why the last dial did not go, in words ("" when it went); how many dials were asked.
    const std::string& dialRefusal() const { return dialRefusal_; }
    uint64_t dials() const { return dials_; }

private:
    void checkEchoed();

    CallKey& key_;
    machine::Edge& edge_;
    std::function<void()> echoed_;
    machine::Typist typist_;
    uint64_t sent_ = 0, received_ = 0, dials_ = 0;
    bool awaitingEcho_ = false;
    uint64_t lastEchoNs_ = 0;
    machine::Timer quietCheck_;
    std::string dialRefusal_;
};

}  // namespace host::deliveries
