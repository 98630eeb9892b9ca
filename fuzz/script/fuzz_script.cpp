// Feeds arbitrary bytes to the script parser: it must parse or refuse with a ScriptError,
// never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/run/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    try {
        host::run::parseScript(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const host::run::ScriptError&) {
    }
    return 0;
}
