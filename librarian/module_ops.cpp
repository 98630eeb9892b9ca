#include "librarian/module_ops.h"

#include "librarian/library_format.h"

namespace librarian {

// Holds one operation until the walk reaches its offset; 0 means none is held, as no module starts
// there. Operations must come in ascending offsets: one already passed would stay held and block
// the rest.
void ModuleOps::moduleOpAt(int32_t offset, bool& extract, bool& remove) {
    extract = remove = false;
    if (pendingOffset_ == 0) {
        int32_t at = 0;
        uint16_t bits = 0;
        if (operations_.takeFirst(at, bits)) {
            pendingOffset_ = at;
            pendingExtract_ = (bits & MODULE_EXTRACT) != 0;
            pendingDelete_ = (bits & MODULE_DELETE) != 0;
        }
    }
    if (pendingOffset_ != 0 && offset == pendingOffset_) {
        extract = pendingExtract_;
        remove = pendingDelete_;
        pendingOffset_ = 0;
    }
}

// Zero bytes up to the next page of the new library; outputPosition moves there in any case.
void ModuleOps::padToPage(uint16_t output, uint16_t shift) {
    RunState& run = run_;
    uint32_t position = static_cast<uint32_t>(run.outputPosition);
    uint32_t next = roundUpToPage(position, shift);
    if (output != 0)
        if (uint16_t e = files_.fileWriteZeros(output, next - position)) report_.newLibraryWriteFailed(e);
    run.outputPosition = static_cast<int32_t>(next);
}

uint16_t ModuleOps::copyLibraryModules(uint16_t input, uint16_t output, uint16_t inShift, uint16_t outShift) {
    FileLayer& files = files_;
    ObjectReader& reader = reader_;
    RunState& run = run_;
    uint32_t inputPosition = uint32_t{1} << inShift;
    // The operations name modules of the library being updated: an entry it left unmatched
    // must not delete or extract a module of a library added after it.
    bool updating = input == run.oldLibrarySlot;
    for (;;) {
        if (inputPosition > 0x7FFFFFFF) return FE_SEEK;
        if (uint16_t e = files.fileSeek(input, static_cast<int32_t>(inputPosition))) return e;
        uint8_t first = 0;
        if (uint16_t e = files.fileGetByte(input, first)) return e;
        if (first == LIB_END) return 0;
        files.fileUngetByte(input, first);
        bool extract = false, remove = false;
        if (updating) moduleOpAt(static_cast<int32_t>(inputPosition), extract, remove);
        uint16_t result = reader.copyModule(input, output, run.outputPosition, extract, remove, inputPosition);
        if (result != 0 && result != MODULE_REDEFINED) reader.reportFailedCopy();
        if (result == MODULE_REDEFINED) remove = true;
        uint64_t end = uint64_t{inputPosition} + reader.moduleBytes();
        uint64_t size = uint64_t{1} << inShift;
        inputPosition = static_cast<uint32_t>(std::min<uint64_t>((end + size - 1) & ~(size - 1), 0x80000000u));
        if (!remove) {
            run.outputPosition = static_cast<int32_t>(static_cast<uint32_t>(run.outputPosition) + reader.moduleBytes());
            padToPage(output, outShift);
        }
    }
}

void ModuleOps::addObjectModule(uint16_t input) {
    ObjectReader& reader = reader_;
    RunState& run = run_;
    uint16_t result = reader.copyModule(input, run.newLibrarySlot, run.outputPosition, false, false, 0);
    if (result != 0 && result != MODULE_REDEFINED) reader.reportFailedCopy();
    if (result == 0)
        run.outputPosition = static_cast<int32_t>(static_cast<uint32_t>(run.outputPosition) + reader.moduleBytes());
    padToPage(run.newLibrarySlot, run.pageShift);
}

}  // namespace librarian
