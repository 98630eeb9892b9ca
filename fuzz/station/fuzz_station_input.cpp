// Drives the default station (linerecv and telstation) with arbitrary line codes and key scan
// codes: each input byte below 80h is a code arriving on the line (masked to 5 bits, as every
// line back end delivers it), each byte from 80h a make code (byte - 80h) followed by its break,
// one every 20 ms of virtual time. Whatever arrives, nothing may crash, read out of bounds or
// leave the LineBlock's indexes outside the ring.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "apps/programs/programs.h"
#include "linerecv/lineblock.h"
#include "machine/machine.h"
#include "telecode/telecode.h"

namespace fs = std::filesystem;

namespace {

// The drives' folder, removed at the fuzzer's end (its time is up, or the runs are done).
struct ScratchFolder {
    fs::path path;
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "zeltar-fuzz-station-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ScratchFolder scratch;
    const fs::path& folder = scratch.path;
    if (size > 4096) return 0;
    fs::remove_all(folder / "B");
    fs::create_directories(folder / "B");
    fs::create_directories(folder / "C");

    machine::Config config;
    config.drives['B'] = folder / "B";
    config.drives['C'] = folder / "C";
    machine::Machine pc(config);
    programs::addPrograms(pc);
    if (pc.run("linerecv").exitCode != 0) std::abort();

    uint64_t t = machine::seconds(0.5);
    for (size_t i = 0; i < size; ++i, t += machine::seconds(0.02)) {
        uint8_t byte = data[i];
        if (byte < 0x80) {
            pc.edge().at(t, [&pc, byte] { pc.edge().receive(byte & telecode::CODE_MASK); });
        } else {
            uint8_t make = byte & 0x7F;
            pc.edge().at(t, [&pc, make] { pc.keyboard().scan(make); });
            pc.edge().at(t + machine::seconds(0.005), [&pc, make] { pc.keyboard().scan(make | 0x80); });
        }
    }
    pc.edge().at(t + machine::seconds(2), [&pc] { pc.edge().requestStop(); });
    pc.run("telstation");

    platform::FarPtr blockAt = pc.memory().readFar(platform::vectorSlot(linerecv::LINE_BLOCK_VECTOR));
    auto* block = pc.memory().at<linerecv::LineBlock>(blockAt);
    if (block->readIndex > linerecv::RING_MASK || block->writeIndex > linerecv::RING_MASK) std::abort();
    return 0;
}
