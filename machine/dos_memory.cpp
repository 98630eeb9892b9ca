// Conventional memory blocks, first fit, free neighbours merged.
#include "machine/dos_memory.h"

#include <algorithm>

namespace machine {

namespace {
// Keeps blocks_ as a list in address order that covers the arena without gaps, and splits or joins
// its entries as memory is handed out and returned. Allocation cuts a request from the front of
// the first free block large enough. Release, release by owner and shrinking free some space and
// then call mergeFree, so two free blocks do not stay side by side. Growing relies on that,
// because it looks only at the one block that follows.
constexpr int FREE = -1;
}

MemoryArena::MemoryArena(uint16_t firstSegment, uint16_t endSegment) {
    // An empty or reversed range leaves the list empty, so later requests find no block and
    // largestFree gives 0.
    if (endSegment > firstSegment)
        blocks_.push_back({firstSegment, static_cast<uint16_t>(endSegment - firstSegment), FREE});
}

std::optional<uint16_t> MemoryArena::allocate(uint16_t paragraphs, int owner) {
    // A block of no paragraphs would share its segment with the next one: refused.
    if (paragraphs == 0 || owner < 0) return std::nullopt;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        Block& block = blocks_[i];
        if (block.owner != FREE || block.paragraphs < paragraphs) continue;
        // Copied out because the insert below may move the vector's storage, after which `block`
        // must not be used.
        const uint16_t segment = block.segment;
        if (block.paragraphs > paragraphs) {
            // Taking 100h paragraphs from a free block at 1000h of 400h leaves a free rest at
            // 1100h of 300h.
            const Block rest{static_cast<uint16_t>(segment + paragraphs), static_cast<uint16_t>(block.paragraphs - paragraphs), FREE};
            block.paragraphs = paragraphs;
            block.owner = owner;
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
        } else {
            block.owner = owner;
        }
        return segment;
    }
    return std::nullopt;
}

namespace {

template <class Blocks>
void mergeFree(Blocks& blocks) {
    // The index stays put after a merge, so a longer run folds into its first block: free sizes
    // 10h, 20h, 30h become 30h, 30h and then 60h.
    for (size_t i = 0; i + 1 < blocks.size();) {
        if (blocks[i].owner == FREE && blocks[i + 1].owner == FREE) {
            blocks[i].paragraphs = static_cast<uint16_t>(blocks[i].paragraphs + blocks[i + 1].paragraphs);
            blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
}

// A template, since code outside the class cannot name the private Block type. Only the exact
// start segment of an owned block matches.
template <class Blocks>
auto findAllocated(Blocks& blocks, uint16_t segment) {
    return std::find_if(blocks.begin(), blocks.end(),
                        [&](const auto& b) { return b.segment == segment && b.owner != FREE; });
}

}  // namespace

bool MemoryArena::release(uint16_t segment) {
    auto it = findAllocated(blocks_, segment);
    if (it == blocks_.end()) return false;
    it->owner = FREE;
    mergeFree(blocks_);
    return true;
}

bool MemoryArena::resize(uint16_t segment, uint16_t paragraphs) {
    auto it = findAllocated(blocks_, segment);
    if (it == blocks_.end() || paragraphs == 0) return false;
    const size_t i = static_cast<size_t>(it - blocks_.begin());
    Block& block = blocks_[i];
    if (paragraphs <= block.paragraphs) {
        if (paragraphs < block.paragraphs) {
            const Block rest{static_cast<uint16_t>(segment + paragraphs), static_cast<uint16_t>(block.paragraphs - paragraphs), FREE};
            block.paragraphs = paragraphs;
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
            // The freed tail may touch a free block after it; joined, they can serve one larger
            // request.
            mergeFree(blocks_);
        }
        return true;
    }
    const uint16_t more = static_cast<uint16_t>(paragraphs - block.paragraphs);
    // Checked before anything changes, so a refused growth leaves the block as it was.
    if (i + 1 >= blocks_.size() || blocks_[i + 1].owner != FREE || blocks_[i + 1].paragraphs < more) return false;
    Block& next = blocks_[i + 1];
    block.paragraphs = paragraphs;
    // On an exact fit the free block goes, as it would otherwise remain with no paragraphs.
    if (next.paragraphs == more) {
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
    } else {
        // Growing a block at 1000h from 10h to 18h moves a free neighbour from 1010h to 1018h and
        // takes 8 from its size.
        next.segment = static_cast<uint16_t>(next.segment + more);
        next.paragraphs = static_cast<uint16_t>(next.paragraphs - more);
    }
    return true;
}

void MemoryArena::releaseOwner(int owner) {
    if (owner == FREE) return;
    for (Block& block : blocks_)
        if (block.owner == owner) block.owner = FREE;
    mergeFree(blocks_);
}

uint16_t MemoryArena::largestFree() const {
    uint16_t largest = 0;
    for (const Block& block : blocks_)
        if (block.owner == FREE) largest = std::max(largest, block.paragraphs);
    return largest;
}

std::optional<int> MemoryArena::ownerOf(uint32_t linear) const {
    // Drops the offset inside the paragraph: address 10105h is in paragraph 1010h.
    const uint32_t paragraph = linear >> 4;
    for (const Block& block : blocks_) {
        if (paragraph >= block.segment && paragraph < uint32_t(block.segment) + block.paragraphs)
            return block.owner == FREE ? std::nullopt : std::optional<int>(block.owner);
    }
    return std::nullopt;
}

}  // namespace machine
