// The paged store: 512-byte pages addressed by handles 1-512, at most 48 of them in memory,
// the others swapped out to the work file "VM.TMP", which is created only when a changed page
// must leave memory and removed when the store is closed. The work file is always the run's
// own: where that name is taken (a user's file, another run in the same folder) it is
// "VM1.TMP", "VM2.TMP" and so on.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "librarian/dos_calls.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"

namespace librarian {

using PageHandle = uint16_t;

inline constexpr uint16_t VM_PAGE_SIZE = 512;
inline constexpr uint16_t VM_HANDLES = 512;
inline constexpr uint16_t VM_FRAMES = 48;
inline constexpr uint16_t VM_BLOCKS = 512;

class VmStore {
public:
    static constexpr const char* SWAP_FILE_NAME = "VM.TMP";  // the work file, in the current folder
    VmStore(DosCalls& dos, Reporter& report, FilesInUse& inUse) : dos_(dos), report_(report), inUse_(inUse) {}

    void vmInit();
    PageHandle vmAlloc();
    uint8_t* vmFetch(PageHandle page, bool read);
    uint16_t vmMark(PageHandle page);
    void vmFree(PageHandle page);
    uint16_t vmClose();

    bool swapFileOpen() const { return swapOpen_; }

private:
    static constexpr uint16_t ALLOCATED = 0x8000, RESIDENT = 0x4000, NUMBER = 0x3FFF;

    bool allocated(PageHandle page) const {
        return page >= 1 && page <= VM_HANDLES && (handleTable_[page] & ALLOCATED) != 0;
    }
    uint16_t loadFrame(PageHandle page, bool read);
    void lruUnlink(uint16_t frame);
    void lruAppend(uint16_t frame);
    uint16_t takeSwapBlock();
    void writeBlock(uint16_t block, const uint8_t* bytes);
    void readBlock(uint16_t block, uint8_t* bytes);
    void openSwapFile();

    DosCalls& dos_;
    Reporter& report_;
    FilesInUse& inUse_;
    std::array<uint16_t, VM_HANDLES + 1> handleTable_{};
    std::array<std::array<uint8_t, VM_PAGE_SIZE>, VM_FRAMES + 1> frames_{};
    std::array<uint16_t, VM_FRAMES + 1> frameOwner_{};
    std::array<uint16_t, VM_FRAMES + 1> frameBlock_{};
    std::array<uint8_t, VM_FRAMES + 1> frameDirty_{};
    std::array<uint16_t, VM_FRAMES + 1> lruNext_{};
    std::array<uint16_t, VM_FRAMES + 1> lruPrev_{};
    uint16_t lruHead_ = 0, lruTail_ = 0;
    uint16_t freeHandleHead_ = 0, freeFrameHead_ = 0;
    std::array<uint8_t, VM_BLOCKS / 8> blockBitmap_{};
    bool swapOpen_ = false;
    uint16_t swapHandle_ = 0;
    std::string swapName_;
};

}  // namespace librarian
