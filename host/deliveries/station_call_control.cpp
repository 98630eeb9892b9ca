#include "host/deliveries/station_call_control.h"

#include <algorithm>

#include "encoding/encoding.h"
#include "machine/keyboard_layout.h"

namespace host::deliveries {

std::optional<std::vector<machine::Typist::Keystroke>> keystrokesForText(std::string_view utf8) {
    std::vector<machine::Typist::Keystroke> keystrokes;
    bool cyrillic = false;  // the keyboard's layer; the station's keyboard starts Latin
    for (char32_t ch : encoding::decodeUtf8(utf8)) {
        const std::optional<uint8_t> byte =
            ch == U'\n' ? std::optional<uint8_t>(13) : encoding::fromUnicode(ch, encoding::Encoding::Main);
        if (!byte) return std::nullopt;
        auto scans = machine::scanCodesForByte(*byte, cyrillic);
        if (scans.empty()) return std::nullopt;
        keystrokes.push_back(std::move(scans));
    }
    return keystrokes;
}

StationCallControl::StationCallControl(CallKey& key, machine::Edge& edge, std::function<void()> echoed)
    : key_(key), edge_(edge), echoed_(std::move(echoed)), typist_(edge) {}

void StationCallControl::dial(const calls::DialTarget& target) {
    sent_ = received_ = 0;
    printingUntilNs_ = 0;
    awaitingEcho_ = false;
    quietCheck_ = {};
    answerbackLater_ = {};
    dialRefusal_.clear();
    ++dials_;
    if (key_.dial(target, dialRefusal_)) dialRefusal_.clear();
    else if (dialRefusal_.empty()) dialRefusal_ = "the line refused the dial";
}

void StationCallControl::farCharacters(std::size_t count) {
    received_ += count;
    printing(count * CHARACTER_NS * 5 / 4);
}

void StationCallControl::printing(uint64_t ns) { printingUntilNs_ = std::max(printingUntilNs_, edge_.nowNs()) + ns; }

void StationCallControl::sendAnswerback() {
    // The far end's answerback may still be printing (it came in one burst, the line prints a
    // code a character time): ours goes after it, so that the two do not mix on the screen.
    const uint64_t now = edge_.nowNs();
    const uint64_t at = std::max(now, printingUntilNs_);
    printing(ANSWERBACK_CODES * CHARACTER_NS);
    if (at <= now) {
        key_.sendAnswerback();
        return;
    }
    answerbackLater_ = edge_.schedule(at, [this] { key_.sendAnswerback(); });
}

void StationCallControl::sendText(const std::string& text) {
    // The text starts on a line of its own, below the answerback that went before it.
    auto keystrokes = keystrokesForText("\n" + text);
    const uint64_t at = std::max(edge_.nowNs(), printingUntilNs_ + 2 * CHARACTER_NS);
    if (keystrokes) typist_.typeAt(at, std::move(*keystrokes));
    awaitingEcho_ = true;
    lastEchoNs_ = at;
    checkEchoed();
}

void StationCallControl::ownCodeEchoed() {
    ++sent_;
    lastEchoNs_ = edge_.nowNs();
    if (!awaitingEcho_) printing(CHARACTER_NS);
}

void StationCallControl::checkEchoed() {
    if (!awaitingEcho_) return;
    const uint64_t now = edge_.nowNs();
    if (typist_.idle() && sent_ > 0 && now >= lastEchoNs_ + QUIET_NS) {
        awaitingEcho_ = false;
        echoed_();
        return;
    }
    const uint64_t next = typist_.idle() ? std::max(now + 1, lastEchoNs_ + QUIET_NS) : now + QUIET_NS / 4;
    quietCheck_ = edge_.schedule(next, [this] { checkEchoed(); });
}

}  // namespace host::deliveries
