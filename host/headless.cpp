/*
 * Turns a parsed script into ready steps, then plays them on the machine's clock. prepareScript
 * resolves texts and key names up front, so a bad command throws before anything is scheduled.
 * start() then queues one callback per step. Keystrokes pass through typing_, which typeNext
 * drains by rescheduling itself, while line codes, dumps and the stop are handled within the
 * step's own callback.
 */
#include "host/headless.h"

#include <algorithm>
#include <utility>

#include "encoding/encoding.h"
#include "machine/keyboard_layout.h"
#include "host/line_text.h"
#include "host/screen_dump.h"

namespace host {

bool PreparedScript::hasEnd() const {
    return std::any_of(steps.begin(), steps.end(), [](const ScriptStep& s) { return s.op == ScriptOp::End; });
}

// Looks at the final step alone, so the result is the latest time only when the commands are in
// time order.
uint64_t PreparedScript::lastNs() const { return steps.empty() ? 0 : steps.back().atNs; }

namespace {

// Each character as the ZELTAR keyboard types it: the main-encoding byte, then the keys that
// give it. `cyrillic` follows the keyboard's layer from one command to the next.
std::vector<std::vector<uint8_t>> keystrokesForText(const ScriptCommand& command, bool& cyrillic) {
    std::vector<std::vector<uint8_t>> keystrokes;
    for (char32_t ch : encoding::decodeUtf8(command.text)) {
        std::optional<uint8_t> byte = ch == U'\n' ? std::optional<uint8_t>(13) : encoding::fromUnicode(ch, encoding::Encoding::Main);
        std::vector<uint8_t> scans;
        if (byte) scans = machine::scanCodesForByte(*byte, cyrillic);
        // Empty covers both cases: a character outside the main encoding, and a byte that no key
        // gives.
        if (scans.empty())
            throw ScriptError(command.lineNumber, describeCharacter(ch) + " cannot be typed on the ZELTAR keyboard");
        keystrokes.push_back(std::move(scans));
    }
    return keystrokes;
}

}  // namespace

PreparedScript prepareScript(const Script& script, bool lineHasFarEnd) {
    PreparedScript prepared;
    bool cyrillic = false;  // the keyboard starts in its Latin layer
    for (const ScriptCommand& command : script.commands) {
        ScriptStep step;
        step.lineNumber = command.lineNumber;
        step.atNs = command.atNs;
        step.op = command.op;
        switch (command.op) {
        case ScriptOp::Keys:
            step.keystrokes = keystrokesForText(command, cyrillic);
            break;
        case ScriptOp::Key: {
            std::string name = command.text;
            // Folds only A to Z, by adding 32, so "F1" is looked up as "f1"; the error below still
            // quotes the script's spelling.
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
            auto scans = machine::scanCodesForKeyName(name);
            if (!scans || scans->empty()) throw ScriptError(command.lineNumber, "unknown key name `" + command.text + "`");
            step.keystrokes.push_back(std::move(*scans));
            break;
        }
        case ScriptOp::Line: {
            std::string error;
            auto codes = lineCodesForText(command.text, error);
            if (!codes) throw ScriptError(command.lineNumber, error);
            step.codes = std::move(*codes);
            break;
        }
        case ScriptOp::Codes:
            step.codes = command.codes;
            break;
        case ScriptOp::Dump:
        case ScriptOp::Screenshot:
            step.file = command.text;
            break;
        case ScriptOp::End:
            break;
        }
        // Comes after the switch, so a line text that cannot be encoded is reported ahead of the
        // absent far end.
        if ((step.op == ScriptOp::Line || step.op == ScriptOp::Codes) && !lineHasFarEnd)
            throw ScriptError(command.lineNumber, "far-end traffic needs the simulated line (--line sim)");
        prepared.steps.push_back(std::move(step));
    }
    return prepared;
}

Headless::Headless(machine::Machine& pc, PreparedScript script, Options options)
    : pc_(pc), script_(std::move(script)), options_(options) {}

void Headless::start() {
    for (const ScriptStep& step : script_.steps) {
        // The callback keeps this object and a reference into script_, so both must stay put until
        // it has run. The step is counted first: one whose file cannot be written still counts for
        // allRun().
        pc_.at(step.atNs, [this, &step] {
            ++stepsRun_;
            runStep(step);
        });
    }
}

void Headless::stopAt(uint64_t atNs) {
    pc_.at(atNs, [this] {
        if (!pc_.stopRequested()) pc_.requestStop();
    });
}

void Headless::runStep(const ScriptStep& step) {
    switch (step.op) {
    case ScriptOp::Keys:
    case ScriptOp::Key:
        typing_.insert(typing_.end(), step.keystrokes.begin(), step.keystrokes.end());
        // Only one typeNext chain may run. Keys arriving while it is active just join the queue; a
        // second chain would mix the scan codes of two keystrokes.
        if (!typingActive_) {
            typingActive_ = true;
            typeNext();
        }
        break;
    case ScriptOp::Line:
    case ScriptOp::Codes:
        if (options_.farEnd) options_.farEnd->sendFromFarEnd(step.codes, pc_.now());
        break;
    case ScriptOp::Dump: {
        std::string error;
        if (!writeScreenDump(pc_.screen(), step.file, error)) fail("line " + std::to_string(step.lineNumber) + ": " + error);
        break;
    }
    case ScriptOp::Screenshot: {
        std::string error;
        if (!writeScreenshotPng(pc_.screen(), options_.font, step.file, error))
            fail("line " + std::to_string(step.lineNumber) + ": screenshot " + step.file + ": " + error);
        break;
    }
    case ScriptOp::End:
        stoppedByScript_ = true;
        pc_.requestStop();
        break;
    }
}

// One keystroke now, the next one a key gap later; while the BIOS buffer is full nobody is
// reading, so typing waits as a typist would rather than lose keys.
void Headless::typeNext() {
    if (typing_.empty()) {
        typingActive_ = false;
        return;
    }
    uint64_t now = pc_.now();
    if (pc_.keyboard().bufferedKeys() >= BIOS_BUFFER_KEYS) {
        pc_.at(now + KEY_GAP_NS, [this] { typeNext(); });
        return;
    }
    std::vector<uint8_t> scans = std::move(typing_.front());
    typing_.pop_front();
    // scans[0] needs a non-empty keystroke, which prepareScript ensures by refusing empty ones.
    pc_.keyboard().scan(scans[0]);
    for (std::size_t i = 1; i < scans.size(); ++i) {
        uint8_t code = scans[i];
        pc_.at(now + i * SCAN_GAP_NS, [this, code] { pc_.keyboard().scan(code); });
    }
    // The next keystroke must wait until this one's last code is out. With 4 codes, sent at 0 to 3
    // ms, the 15 ms key gap wins over 5 ms; with 20 codes the last goes at 19 ms and the next
    // keystroke starts at 21 ms.
    uint64_t next = now + std::max<uint64_t>(KEY_GAP_NS, scans.size() * SCAN_GAP_NS + SCAN_GAP_NS);
    pc_.at(next, [this] { typeNext(); });
}

void Headless::fail(std::string message) {
    // Print before the move below, which gives the text away to failures_.
    if (options_.notices) *options_.notices << "zeltar: " << message << '\n' << std::flush;
    failures_.push_back(std::move(message));
}

}  // namespace host
