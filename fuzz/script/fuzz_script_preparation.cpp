// Feeds arbitrary texts to the script's preparation, which turns `keys` and `line` texts and
// `key` names into key presses and line codes before the machine starts. The input is split at
// NUL bytes into commands; each one's first byte chooses keys, key or line, the rest is its text
// (the keyboard's layer carries over from one command to the next, as in a script). Whatever
// the text, it is prepared or refused with a ScriptError; every key press prepared has scan
// codes, and every line code is one of 32.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/run/script.h"
#include "host/run/script_driver.h"
#include "telecode/telecode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const host::run::ScriptOp ops[] = {host::run::ScriptOp::Keys, host::run::ScriptOp::Key,
                                              host::run::ScriptOp::Line};
    host::run::Script script;
    std::size_t start = 0;
    while (start < size) {
        std::size_t end = start;
        while (end < size && data[end] != 0) ++end;
        if (end > start) {
            host::run::ScriptCommand command;
            command.lineNumber = int(script.commands.size()) + 1;
            command.op = ops[data[start] % 3];
            command.text.assign(reinterpret_cast<const char*>(data) + start + 1, end - start - 1);
            script.commands.push_back(std::move(command));
        }
        start = end + 1;
    }
    try {
        const host::run::PreparedScript prepared = host::run::prepareScript(script, true);
        for (const host::run::ScriptStep& step : prepared.steps) {
            for (const auto& keystroke : step.keystrokes())
                if (keystroke.empty()) std::abort();
            for (uint8_t code : step.codes)
                if (code > telecode::CODE_MASK) std::abort();
        }
    } catch (const host::run::ScriptError&) {
    }
    return 0;
}
