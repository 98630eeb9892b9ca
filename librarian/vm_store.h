// The paged store: 512-byte pages addressed by handles 1-512, at most 48 of them in its frames,
// the others swapped out to the work file "VM.TMP", which is created only when a changed page
// must leave the frames and removed when the store is closed. The work file is always the run's
// own: where that name is taken (a user's file, another run in the same folder) it is
// "VM1.TMP", "VM2.TMP" and so on.
#pragma once
#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "librarian/dos_calls.h"
#include "librarian/put_off_writes.h"
#include "librarian/reporter.h"
#include "librarian/run_state.h"

namespace librarian {

using PageHandle = uint16_t;

inline constexpr uint16_t VM_PAGE_SIZE = 512;
inline constexpr uint16_t VM_HANDLES = 512;
inline constexpr uint16_t VM_FRAMES = 48;
inline constexpr uint16_t VM_BLOCKS = 512;

// Every page keeps its bytes in one place of the store's memory, in the frames or not: the frames
// only decide which pages count as held and when a changed page leaves for its swap block, so
// bringing a page back reads and copies nothing. The write of a page that leaves to the work
// file is put off (put_off_writes.h) and sent with the others in runs of consecutive blocks;
// without a PutOffWrites it goes out at once.
class VmStore : public PutOffSender {
public:
    static constexpr const char* SWAP_FILE_NAME = "VM.TMP";  // the work file, in the current folder
    VmStore(DosCalls& dos, Reporter& report, FilesInUse& inUse) : dos_(dos), report_(report), inUse_(inUse) {}

    void vmInit();
    PageHandle vmAlloc();
    // `read` says whether the caller needs the page's bytes or writes them all; since a page's
    // bytes never leave their place, both fetch the same.
    uint8_t* vmFetch(PageHandle page, bool read);
    uint16_t vmMark(PageHandle page);
    void vmFree(PageHandle page);
    uint16_t vmClose();

    // Where the writes of swap blocks may be put off: without it they go out at once.
    void setPutOff(PutOffWrites* putOff) { putOff_ = putOff; }
    // PutOffSender: the blocks whose writes were put off.
    std::optional<FailedWrite> sendPutOff(uint64_t before) override;

private:
    static constexpr uint16_t ALLOCATED = 0x8000, RESIDENT = 0x4000, NUMBER = 0x3FFF;

    bool allocated(PageHandle page) const {
        return page >= 1 && page <= VM_HANDLES && (handleTable_[page] & ALLOCATED) != 0;
    }
    uint16_t loadFrame(PageHandle page);
    void lruUnlink(uint16_t frame);
    void lruAppend(uint16_t frame);
    uint16_t takeSwapBlock();
    void swapOut(uint16_t block, PageHandle page);
    uint16_t writeBlocks(uint16_t first, uint16_t count);
    uint8_t* pageBytes(PageHandle page) { return pages_.get() + size_t{page} * VM_PAGE_SIZE; }
    void openSwapFile();

    DosCalls& dos_;
    Reporter& report_;
    FilesInUse& inUse_;
    std::array<uint16_t, VM_HANDLES + 1> handleTable_{};
    // The bytes of every page, by handle: zero pages from the system, touched as pages are used.
    struct FreeBytes {
        void operator()(uint8_t* bytes) const { std::free(bytes); }
    };
    std::unique_ptr<uint8_t[], FreeBytes> pages_;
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

    PutOffWrites* putOff_ = nullptr;
    std::array<PageHandle, VM_BLOCKS + 1> blockOwner_{};   // the page a swap block was last written for
    std::vector<uint8_t> runBytes_;                        // the bytes of a run of blocks being written
    std::array<uint64_t, VM_BLOCKS + 1> putOffOrder_{};    // a block whose write is put off: its order
    const WriteFailure writeFailure_{"", "cannot write to VM"};
};

}  // namespace librarian
