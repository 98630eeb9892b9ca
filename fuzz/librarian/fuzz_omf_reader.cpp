// The input is an object file added to a new library with a listing, then extracted again.
#include <cstddef>
#include <cstdint>

#include "fuzz/librarian/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fake::FakeDos dos;
    dos.put("IN.OBJ", fake::FakeDos::Bytes(data, data + size));
    if (fuzzing::run(dos, {"lib", "+in,", "out.lst"}) == 0) fuzzing::run(dos, {"lib", "*in", "-in;"});
    return 0;
}
