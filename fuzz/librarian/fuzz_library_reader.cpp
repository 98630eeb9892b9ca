// The input is a library: updated in place (its dictionary looked up for the named modules),
// and added whole to another library (written as the native command writes one).
#include <cstddef>
#include <cstdint>

#include "fuzz/librarian/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake::FakeDos dos;
    fake::FakeDos::Bytes bytes(data, data + size);
    dos.put("OLD.LIB", bytes);
    fuzzing::run(dos, {"old", "-a", "*b", "-*c", "-+d", "*alpha,", "out.lst"});
    fake::FakeDos second;
    second.put("OLD.LIB", bytes);
    second.oneStepReplace = true;  // the way the native command replaces a library
    fuzzing::run(second, {"new/p:16", "+old.lib;"});
    return 0;
}
