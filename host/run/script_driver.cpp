#include "host/run/script_driver.h"

#include <algorithm>
#include <utility>

#include "encoding/encoding.h"
#include "host/run/dial_typed.h"
#include "machine/keyboard_layout.h"
#include "host/lines/line_text.h"
#include "host/screen/screen_dump.h"

namespace host::run {

bool PreparedScript::hasEnd() const {
    return std::any_of(steps.begin(), steps.end(), [](const ScriptStep& s) { return s.op == ScriptOp::End; });
}

// Relies on times that never decrease through the script: prepareScript keeps the commands' order,
// so the last step also has the greatest time.
uint64_t PreparedScript::lastNs() const { return steps.empty() ? 0 : steps.back().atNs; }

// Keystrokes lie end to end in scans and the lengths tell where each stops: keystrokes of 2 and 4
// bytes give 6 scan bytes and lengths 2, 4. A length must fit in 8 bits.
void ScriptStep::addKeystroke(const std::vector<uint8_t>& keystroke) {
    scans.insert(scans.end(), keystroke.begin(), keystroke.end());
    keystrokeLengths.push_back(uint8_t(keystroke.size()));  // a key's makes and breaks: a handful
}

std::vector<machine::Typist::Keystroke> ScriptStep::keystrokes() const {
    std::vector<machine::Typist::Keystroke> out;
    out.reserve(keystrokeLengths.size());
    auto next = scans.begin();
    // The lengths must add up to scans.size(), or next runs past the end; they do while both
    // vectors grow through addKeystroke alone.
    for (uint8_t length : keystrokeLengths) {
        out.emplace_back(next, next + length);
        next += length;
    }
    return out;
}

namespace {

// Each character as the ZELTAR keyboard types it: the main-encoding byte, then the keys that
// give it. `cyrillic` follows the keyboard's layer from one command to the next.
void addKeystrokesForText(const ScriptCommand& command, bool& cyrillic, ScriptStep& step) {
    for (char32_t ch : encoding::decodeUtf8(command.text)) {
        // A line end is typed as byte 13, the carriage return. A character outside the main
        // encoding leaves scans empty and so meets the same error as a byte no key gives.
        std::optional<uint8_t> byte = ch == U'\n' ? std::optional<uint8_t>(13) : encoding::fromUnicode(ch, encoding::Encoding::Main);
        std::vector<uint8_t> scans;
        if (byte) scans = machine::scanCodesForByte(*byte, cyrillic);
        if (scans.empty())
            throw ScriptError(command.lineNumber, lines::describeCharacter(ch) + " cannot be typed on the ZELTAR keyboard");
        step.addKeystroke(scans);
    }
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
            addKeystrokesForText(command, cyrillic, step);
            break;
        case ScriptOp::Key: {
            std::string name = command.text;
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
            auto scans = machine::scanCodesForKeyName(name);
            if (!scans || scans->empty()) throw ScriptError(command.lineNumber, "unknown key name `" + command.text + "`");
            step.addKeystroke(*scans);
            break;
        }
        case ScriptOp::Line: {
            std::string error;
            auto codes = lines::lineCodesForText(command.text, error);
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
        case ScriptOp::Dial:
            step.target = command.text;
            break;
        case ScriptOp::End:
            break;
        }
        if ((step.op == ScriptOp::Line || step.op == ScriptOp::Codes) && !lineHasFarEnd)
            throw ScriptError(command.lineNumber, "far-end traffic needs the simulated line (--line sim)");
        prepared.steps.push_back(std::move(step));
    }
    return prepared;
}

ScriptDriver::ScriptDriver(machine::Edge& edge, PreparedScript script, Options options)
    : edge_(edge), script_(std::move(script)), options_(options), typist_(edge) {}

void ScriptDriver::start() {
    for (const ScriptStep& step : script_.steps) {
        // The callback holds a reference into script_.steps, so the driver must stay alive and the
        // steps unchanged until the callbacks have run.
        edge_.at(step.atNs, [this, &step] {
            // Counted before the step runs, so allRun() is already true while the last step is
            // carried out, and a failed write counts too.
            ++stepsRun_;
            runStep(step);
        });
    }
}

void ScriptDriver::runStep(const ScriptStep& step) {
    switch (step.op) {
    case ScriptOp::Keys:
    case ScriptOp::Key:
        typist_.type(step.keystrokes());
        break;
    case ScriptOp::Line:
    case ScriptOp::Codes:
        if (options_.farEnd) options_.farEnd->sendFromFarEnd(step.codes, edge_.nowNs());
        break;
    case ScriptOp::Dump: {
        std::string error;
        if (!screen::writeScreenDump(edge_.screen(), step.file, error)) fail(step, error);
        break;
    }
    case ScriptOp::Screenshot: {
        std::string error;
        if (!screen::writeScreenshotPng(edge_.screen(), options_.font, step.file, error)) fail(step, error);
        break;
    }
    case ScriptOp::Dial:
        dial(step);
        break;
    case ScriptOp::End:
        edge_.requestStop();
        break;
    }
}

// A target the script names is read as the dial prompt reads it; what cannot be dialled is a
// notice, and the run goes on (the line's own notices say how a dial goes).
void ScriptDriver::dial(const ScriptStep& step) {
    if (const auto trouble = dialTyped(options_.callKey, options_.phoneBook, step.target))
        edge_.report(where(step) + *trouble);
}

std::string ScriptDriver::where(const ScriptStep& step) const {
    std::string at = "line " + std::to_string(step.lineNumber) + ": ";
    return options_.scriptName.empty() ? at : options_.scriptName + ": " + at;
}

// Named as a fault of the script is named before the start: the script, its line, what and why.
void ScriptDriver::fail(const ScriptStep& step, const std::string& error) {
    std::string message = where(step) + error;
    edge_.report(message);  // as it happens, where the front end shows notices
    failures_.push_back(std::move(message));
}

}  // namespace host::run
