// Drives a machine from a script: types keys as the ZELTAR keyboard sends them, makes the far
// end of the line send, writes screen dumps and screenshots, and stops the run at `end`.
#pragma once
#include <cstdint>
#include <deque>
#include <ostream>
#include <string>
#include <vector>

#include "host/screenshot.h"
#include "host/script.h"
#include "host/sim_line.h"
#include "machine/machine.h"

namespace host {

// One script command turned into what the machine gets: scan codes of each keystroke, codes
// for the line, a file to write.
struct ScriptStep {
    int lineNumber = 0;
    uint64_t atNs = 0;
    ScriptOp op = ScriptOp::End;
    std::vector<std::vector<uint8_t>> keystrokes;  // keys/key: the scan codes of each key, in order
    std::vector<uint8_t> codes;                    // line/codes: 5-bit codes from the far end
    std::string file;                              // dump/screenshot
};

struct PreparedScript {
    std::vector<ScriptStep> steps;
    bool hasEnd() const;
    uint64_t lastNs() const;  // time of the last command, 0 for an empty script
};

// Turns every command into its keystrokes and codes before the machine starts. Throws
// ScriptError for a character no key types, an unknown key name, text the line cannot carry,
// or far-end traffic when the line has no far end to send it.
PreparedScript prepareScript(const Script& script, bool lineHasFarEnd);

class Headless {
public:
    static constexpr uint64_t KEY_GAP_NS = 15'000'000;  // between two typed characters
    static constexpr uint64_t SCAN_GAP_NS = 1'000'000;  // between the scan codes of one key
    static constexpr std::size_t BIOS_BUFFER_KEYS = 15;  // typing waits while the buffer is full

    struct Options {
        FarEnd* farEnd = nullptr;  // where line/codes traffic goes
        HighFont font{};           // glyphs 80h-FFh for screenshots
        std::ostream* notices = nullptr;  // failures to write a file are reported here as they happen
    };
    Headless(machine::Machine& pc, PreparedScript script, Options options);
    Headless(const Headless&) = delete;
    Headless& operator=(const Headless&) = delete;

    // Schedules every command on the machine's clock; call once, before the first program runs.
    void start();
    // Schedules a stop at `atNs` unless the script has stopped the run before then.
    void stopAt(uint64_t atNs);

    bool allRun() const { return stepsRun_ == script_.steps.size(); }  // every command's time has come
    bool stoppedByScript() const { return stoppedByScript_; }
    const PreparedScript& script() const { return script_; }
    const std::vector<std::string>& failures() const { return failures_; }  // files that could not be written

private:
    void runStep(const ScriptStep& step);
    void typeNext();
    void fail(std::string message);

    machine::Machine& pc_;
    PreparedScript script_;
    Options options_;
    std::deque<std::vector<uint8_t>> typing_;
    bool typingActive_ = false;
    std::size_t stepsRun_ = 0;
    bool stoppedByScript_ = false;
    std::vector<std::string> failures_;
};

}  // namespace host
