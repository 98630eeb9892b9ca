// Drives a machine from a script, through its edge: types keys on the ZELTAR keyboard, makes the
// far end of the line send, writes screen dumps and screenshots, dials through the line's call
// key, and stops the run at `end`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/call_key.h"
#include "host/calls/phone_book.h"
#include "host/screen/screenshot.h"
#include "host/run/script.h"
#include "host/lines/sim_line.h"
#include "machine/edge.h"
#include "machine/typist.h"

namespace host::run {

// One script command turned into what the machine gets: scan codes of each keystroke, codes
// for the line, a file to write.
struct ScriptStep {
    void addKeystroke(const std::vector<uint8_t>& keystroke);
    std::vector<machine::Typist::Keystroke> keystrokes() const;

    int lineNumber = 0;
    uint64_t atNs = 0;
    ScriptOp op = ScriptOp::End;
    // keys/key: the scan codes of every keystroke one after the other, and each one's count:
    // a few bytes a character, not a container each, so a long text costs little until it is typed.
    std::vector<uint8_t> scans;
    std::vector<uint8_t> keystrokeLengths;
    std::vector<uint8_t> codes;                    // line/codes: 5-bit codes from the far end
    std::string file;                              // dump/screenshot
    std::string target;                            // dial: as the script wrote it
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

class ScriptDriver {
public:
    struct Options {
        lines::FarEnd* farEnd = nullptr;  // where line/codes traffic goes
        screen::HighFont font{};           // glyphs 80h-FFh for screenshots
        std::string scriptName;    // names the script in the notices of files not written
        CallKey* callKey = nullptr;  // what `dial` dials with; none: the line makes no calls
        const calls::PhoneBook* phoneBook = nullptr;  // the short names `dial` takes
    };
    ScriptDriver(machine::Edge& edge, PreparedScript script, Options options);
    ScriptDriver(const ScriptDriver&) = delete;
    ScriptDriver& operator=(const ScriptDriver&) = delete;

    // Schedules every command on the machine's clock; call once, before the first program runs.
    void start();

    bool allRun() const { return stepsRun_ == script_.steps.size(); }  // every command's time has come
    const PreparedScript& script() const { return script_; }
    const std::vector<std::string>& failures() const { return failures_; }  // files that could not be written

private:
    void runStep(const ScriptStep& step);
    void fail(const ScriptStep& step, const std::string& error);
    void dial(const ScriptStep& step);
    std::string where(const ScriptStep& step) const;

    machine::Edge& edge_;
    PreparedScript script_;
    Options options_;
    machine::Typist typist_;
    std::size_t stepsRun_ = 0;
    std::vector<std::string> failures_;
};

}  // namespace host::run
