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
// The text is typed once the station has printed what came in (the far end's answerback, the
// echo of the station's own): the line hands each code to the station at line pace, and keys
// typed while the station prints do not go out. The events tell of a code as soon as the line
// has it, so the station's printing is reckoned from them: a character time for each echoed
// code, and a quarter more for each far-end character (for the shifts among them). The
// station's own answerback, which the line sends in its own time, is reckoned at its longest
// (ANSWERBACK_CODES).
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
    static constexpr uint64_t CHARACTER_NS = 160'000'000;  // 50 baud, as the line paces it
    static constexpr uint64_t QUIET_NS = 8 * CHARACTER_NS;
    static constexpr uint64_t ANSWERBACK_CODES = 20 + 6;  // its characters, a line end and shifts

    // `echoed` is told when the text sent last has come back whole. Machine thread.
    StationCallControl(CallKey& key, machine::Edge& edge, std::function<void()> echoed);

    void dial(const calls::DialTarget& target) override;
    void askWhoAreYou() override { key_.askWhoAreYou(); }
    void sendAnswerback() override;
    void sendText(const std::string& text) override;
    void hangUp() override { key_.hangUp(); }
    uint64_t codesSent() const override { return sent_; }
    uint64_t codesReceived() const override { return received_; }

    // From the call's events.
    void ownCodeEchoed();
    void farCharacters(std::size_t count);
    // Why the last dial did not go, in words ("" when it went); how many dials were asked.
    const std::string& dialRefusal() const { return dialRefusal_; }
    uint64_t dials() const { return dials_; }

private:
    void checkEchoed();
    void printing(uint64_t ns);

    CallKey& key_;
    machine::Edge& edge_;
    std::function<void()> echoed_;
    machine::Typist typist_;
    uint64_t sent_ = 0, received_ = 0, dials_ = 0;
    bool awaitingEcho_ = false;
    uint64_t lastEchoNs_ = 0;
    uint64_t printingUntilNs_ = 0;  // what came in printed by then, as reckoned
    machine::Timer quietCheck_;
    machine::Timer answerbackLater_;  // our answerback, once what came in has printed
    std::string dialRefusal_;
};

}  // namespace host::deliveries
