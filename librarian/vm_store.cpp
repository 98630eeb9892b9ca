#include "librarian/vm_store.h"

#include "librarian/texts.h"

#include <cstring>
#include <new>
#include <string>

namespace librarian {

namespace {
constexpr const char* SWAP_NAME = VmStore::SWAP_FILE_NAME;
}

void VmStore::vmInit() {
    if (!pages_) {
        pages_.reset(static_cast<uint8_t*>(std::calloc(size_t{VM_HANDLES + 1}, VM_PAGE_SIZE)));
        if (!pages_) throw std::bad_alloc();
    }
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
    putOffOrder_.fill(0);
    blockOwner_.fill(0);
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

uint16_t VmStore::loadFrame(PageHandle page) {
    uint16_t frame = freeFrameHead_;
    if (frame != 0) {
        freeFrameHead_ = frameOwner_[frame];
    } else {
        frame = lruHead_;
        lruUnlink(frame);
        uint16_t block = frameBlock_[frame];
        if (frameDirty_[frame]) {
            if (block == 0) block = takeSwapBlock();
            swapOut(block, frameOwner_[frame]);
        }
        handleTable_[frameOwner_[frame]] = static_cast<uint16_t>(ALLOCATED | block);
    }
    frameDirty_[frame] = 0;
    frameOwner_[frame] = page;
    frameBlock_[frame] = handleTable_[page] & NUMBER;
    handleTable_[page] = static_cast<uint16_t>(ALLOCATED | RESIDENT | frame);
    lruAppend(frame);
    return frame;
}

uint8_t* VmStore::vmFetch(PageHandle page, bool /*read*/) {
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
        frame = loadFrame(page);
    }
    return pageBytes(page);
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
    if (putOff_ != nullptr) putOff_->sendAll();  // a file that appears is seen: what was put off goes first
    uint16_t cause = 0;
    for (unsigned n = 0; n < SWAP_NAMES; ++n) {
        std::string name = swapFileName(n);
        if (inUse_.namesFileInUse(name)) continue;  // a file this run is still to create
        auto created = dos_.createNew(name);
        if (!created.ok()) {
            cause = created.error;  // a file, a folder, a link that leads nowhere: the next name
            continue;
        }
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
    report_.message(swapFileName(0) + " to " + swapFileName(SWAP_NAMES - 1) + ": none can be made in the current folder (" +
                    (cause != 0 ? dosErrorText(cause) : std::string("every name is a file of the run")) + ").\r\n");
    report_.fatalError("cannot open VM.TMP", 1);
}

// A changed page leaves its frame for swap block b: its bytes stay where they are, and their
// write to the work file is put off (a block put off twice keeps its first place: a write that
// failed would have failed then).
void VmStore::swapOut(uint16_t block, PageHandle page) {
    blockOwner_[block] = page;
    if (!swapOpen_) openSwapFile();
    if (putOff_ != nullptr) {
        if (putOffOrder_[block] == 0) putOffOrder_[block] = putOff_->nextOrder();
        return;
    }
    if (uint16_t failed = writeBlocks(block, 1)) report_.fatalError("cannot write to VM", failed);
}

// Writes swap blocks first to first + count - 1 in one piece; gives 0, or the first block when
// that fails.
uint16_t VmStore::writeBlocks(uint16_t first, uint16_t count) {
    uint32_t offset = uint32_t{first - 1u} * VM_PAGE_SIZE;
    uint32_t size = uint32_t{count} * VM_PAGE_SIZE;
    auto pos = dos_.seek(swapHandle_, static_cast<int32_t>(offset), platform::SeekFrom::Start);
    if (!pos.ok() || pos.value != offset) return first;
    uint32_t done = 0;
    const uint8_t* bytes = pageBytes(blockOwner_[first]);
    if (count > 1) {
        runBytes_.resize(size);
        for (uint16_t b = 0; b < count; ++b)
            std::memcpy(runBytes_.data() + size_t{b} * VM_PAGE_SIZE, pageBytes(blockOwner_[first + b]), VM_PAGE_SIZE);
        bytes = runBytes_.data();
    }
    while (done < size) {
        auto r = dos_.write(swapHandle_, std::span<const uint8_t>(bytes + done, size - done));
        if (!r.ok() || r.value == 0 || r.value > size - done) return first;
        done += r.value;
    }
    return 0;
}

// The put-off blocks go out in runs of consecutive blocks. When a run cannot be written,
// its blocks are written one by one, and the first of them in the order they were put off that
// fails is the failure.
std::optional<FailedWrite> VmStore::sendPutOff(uint64_t before) {
    constexpr uint16_t MOST_IN_ONE_WRITE = 64;
    std::optional<FailedWrite> first;
    for (uint16_t block = 1; block <= VM_BLOCKS;) {
        auto waiting = [&](uint16_t b) { return b <= VM_BLOCKS && putOffOrder_[b] != 0 && putOffOrder_[b] < before; };
        if (!waiting(block)) {
            ++block;
            continue;
        }
        uint16_t count = 1;
        while (count < MOST_IN_ONE_WRITE && waiting(static_cast<uint16_t>(block + count))) ++count;
        bool runFailed = writeBlocks(block, count) != 0;
        for (uint16_t b = block; b < block + count; ++b) {
            if (runFailed && writeBlocks(b, 1) != 0) {
                if (!first || putOffOrder_[b] < first->order) first = FailedWrite{putOffOrder_[b], &writeFailure_, b};
                continue;
            }
            putOffOrder_[b] = 0;
        }
        block = static_cast<uint16_t>(block + count);
    }
    return first;
}

uint16_t VmStore::vmClose() {
    putOffOrder_.fill(0);  // the work file goes: what it was still to get does not matter
    uint16_t result = 0;
    if (swapOpen_ && dos_.close(swapHandle_) != 0) result = 2;
    swapOpen_ = false;
    if (!swapName_.empty() && dos_.remove(swapName_) != 0) result = 2;
    swapName_.clear();
    return result;
}

}  // namespace librarian
