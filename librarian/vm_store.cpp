#include "librarian/vm_store.h"

#include <string>


namespace librarian {

namespace {
constexpr const char* SWAP_NAME = VmStore::SWAP_FILE_NAME;
}

void VmStore::vmInit() {
    for (uint16_t h = 1; h <= VM_HANDLES; ++h) handleTable_[h] = h < VM_HANDLES ? h + 1 : 0;
    freeHandleHead_ = 1;
    for (uint16_t f = 1; f <= VM_FRAMES; ++f) {
        frameOwner_[f] = f < VM_FRAMES ? f + 1 : 0;
        frameBlock_[f] = 0;
        frameDirty_[f] = 0;
        lruNext_[f] = lruPrev_[f] = 0;
    }
    freeFrameHead_ = 1;
    lruHead_ = lruTail_ = 0;
    blockBitmap_.fill(0);
    swapOpen_ = false;
    swapName_.clear();
}

PageHandle VmStore::vmAlloc() {
    if (freeHandleHead_ == 0) report_.fatalError("no more virtual memory", 3);
    PageHandle page = freeHandleHead_;
    freeHandleHead_ = handleTable_[page];
    handleTable_[page] = ALLOCATED;  // not resident, never swapped
    return page;
}

void VmStore::lruUnlink(uint16_t frame) {
    uint16_t prev = lruPrev_[frame], next = lruNext_[frame];
    if (prev != 0) lruNext_[prev] = next; else lruHead_ = next;
    if (next != 0) lruPrev_[next] = prev; else lruTail_ = prev;
    lruNext_[frame] = lruPrev_[frame] = 0;
}

void VmStore::lruAppend(uint16_t frame) {
    lruPrev_[frame] = lruTail_;
    lruNext_[frame] = 0;
    if (lruTail_ != 0) lruNext_[lruTail_] = frame; else lruHead_ = frame;
    lruTail_ = frame;
}

uint16_t VmStore::takeSwapBlock() {
    for (uint16_t b = 1; b <= VM_BLOCKS; ++b) {
        uint8_t& byte = blockBitmap_[(b - 1) / 8];
        uint8_t bit = static_cast<uint8_t>(1u << ((b - 1) % 8));
        if ((byte & bit) == 0) {
            byte |= bit;
            return b;
        }
    }
    return 0;  // cannot happen: every handle owns at most one block
}

uint16_t VmStore::loadFrame(PageHandle page, bool read) {
    uint16_t frame = freeFrameHead_;
    if (frame != 0) {
        freeFrameHead_ = frameOwner_[frame];
    } else {
        frame = lruHead_;
        lruUnlink(frame);
        uint16_t block = frameBlock_[frame];
        if (frameDirty_[frame]) {
            if (block == 0) block = takeSwapBlock();
            writeBlock(block, frames_[frame].data());
        }
        handleTable_[frameOwner_[frame]] = static_cast<uint16_t>(ALLOCATED | block);
    }
    frameDirty_[frame] = 0;
    frameOwner_[frame] = page;
    frameBlock_[frame] = handleTable_[page] & NUMBER;
    handleTable_[page] = static_cast<uint16_t>(ALLOCATED | RESIDENT | frame);
    lruAppend(frame);
    if (frameBlock_[frame] != 0 && read) readBlock(frameBlock_[frame], frames_[frame].data());
    return frame;
}

uint8_t* VmStore::vmFetch(PageHandle page, bool read) {
    if (!allocated(page)) report_.fatalError("Fetch: not allocated", 4);
    uint16_t entry = handleTable_[page];
    uint16_t frame;
    if (entry & RESIDENT) {
        frame = entry & NUMBER;
        if (frame != lruTail_) {
            lruUnlink(frame);
            lruAppend(frame);
        }
    } else {
        frame = loadFrame(page, read);
    }
    return frames_[frame].data();
}

uint16_t VmStore::vmMark(PageHandle page) {
    if (!allocated(page)) report_.fatalError("Mark: not allocated", 4);
    uint16_t entry = handleTable_[page];
    if ((entry & RESIDENT) == 0) return 1;
    uint16_t frame = entry & NUMBER;
    if (frame != lruTail_) {
        lruUnlink(frame);
        lruAppend(frame);
    }
    frameDirty_[frame] = 1;
    return 0;
}

void VmStore::vmFree(PageHandle page) {
    if (!allocated(page)) report_.fatalError("Free: not allocated", 4);
    uint16_t entry = handleTable_[page];
    uint16_t block;
    if (entry & RESIDENT) {
        uint16_t frame = entry & NUMBER;
        block = frameBlock_[frame];
        lruUnlink(frame);
        frameOwner_[frame] = freeFrameHead_;
        freeFrameHead_ = frame;
    } else {
        block = entry & NUMBER;
    }
    if (block != 0)
        blockBitmap_[(block - 1) / 8] &= static_cast<uint8_t>(~(1u << ((block - 1) % 8)));
    handleTable_[page] = freeHandleHead_;
    freeHandleHead_ = page;
}

namespace {
constexpr unsigned SWAP_NAMES = 100;  // VM.TMP, then VM1.TMP to VM99.TMP
std::string swapFileName(unsigned n) { return n == 0 ? std::string(SWAP_NAME) : "VM" + std::to_string(n) + ".TMP"; }
}  // namespace

// Created only under a name that no file has yet, so that neither a user's file nor the work
// file of another run in the same folder is ever truncated, read as ours or removed.
void VmStore::openSwapFile() {
    for (unsigned n = 0; n < SWAP_NAMES; ++n) {
        std::string name = swapFileName(n);
        if (inUse_.namesFileInUse(name)) continue;  // a file this run is still to create
        auto created = dos_.createNew(name);
        if (created.error == platform::doserr::FILE_EXISTS) continue;
        if (!created.ok()) report_.fatalError("cannot open VM.TMP", 1);
        swapName_ = name;  // ours from here: vmClose removes it, also on the fatal path
        inUse_.add(name);
        dos_.close(created.value);
        auto opened = dos_.open(name, platform::OpenAccess::ReadWrite);
        if (!opened.ok()) report_.fatalError("cannot open VM.TMP", 1);
        swapHandle_ = opened.value;
        swapOpen_ = true;
        report_.message(name + " has been created.\r\n");
        return;
    }
    report_.fatalError("cannot open VM.TMP", 1);
}

void VmStore::writeBlock(uint16_t block, const uint8_t* bytes) {
    if (!swapOpen_) openSwapFile();
    uint32_t offset = uint32_t{block - 1u} * VM_PAGE_SIZE;
    auto pos = dos_.seek(swapHandle_, static_cast<int32_t>(offset), platform::SeekFrom::Start);
    if (!pos.ok() || pos.value != offset) report_.fatalError("cannot write to VM", block);
    uint16_t done = 0;
    while (done < VM_PAGE_SIZE) {
        auto r = dos_.write(swapHandle_, std::span<const uint8_t>(bytes + done, VM_PAGE_SIZE - done));
        if (!r.ok() || r.value == 0 || r.value > VM_PAGE_SIZE - done)
            report_.fatalError("cannot write to VM", block);
        done = static_cast<uint16_t>(done + r.value);
    }
}

void VmStore::readBlock(uint16_t block, uint8_t* bytes) {
    if (!swapOpen_) report_.fatalError("cannot read from VM", block);
    uint32_t offset = uint32_t{block - 1u} * VM_PAGE_SIZE;
    auto pos = dos_.seek(swapHandle_, static_cast<int32_t>(offset), platform::SeekFrom::Start);
    if (!pos.ok() || pos.value != offset) report_.fatalError("cannot read from VM", block);
    uint16_t done = 0;
    while (done < VM_PAGE_SIZE) {
        auto r = dos_.read(swapHandle_, std::span<uint8_t>(bytes + done, VM_PAGE_SIZE - done));
        if (!r.ok() || r.value == 0 || r.value > VM_PAGE_SIZE - done)
            report_.fatalError("cannot read from VM", block);
        done = static_cast<uint16_t>(done + r.value);
    }
}

uint16_t VmStore::vmClose() {
    uint16_t result = 0;
    if (swapOpen_ && dos_.close(swapHandle_) != 0) result = 2;
    swapOpen_ = false;
    if (!swapName_.empty() && dos_.remove(swapName_) != 0) result = 2;
    swapName_.clear();
    return result;
}

}  // namespace librarian
