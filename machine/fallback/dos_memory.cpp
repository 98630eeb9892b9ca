// Stand-in for the memory arena until machine/dos_memory.cpp is in the tree.
#include "machine/dos_memory.h"

namespace machine {

// Serves memory requests from an address-ordered list that starts as one free block over the whole
// range, with -1 marking free entries. Allocation splits the first block that fits, and release
// joins free neighbours again. Releasing by owner goes through release for each block, so the same
// merging applies. Resizing only shrinks here: a larger size is refused even when free space
// follows.
MemoryArena::MemoryArena(uint16_t first, uint16_t end) { blocks_.push_back(Block{first, uint16_t(end - first), -1}); }

std::optional<uint16_t> MemoryArena::allocate(uint16_t paragraphs, int owner) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (b.owner != -1 || b.paragraphs < paragraphs) continue;
        // Saved before the insert, which may move the vector's storage and leave `b` dangling; the
        // block is reached by index afterwards for the same reason.
        uint16_t seg = b.segment;
        if (b.paragraphs > paragraphs)
            blocks_.insert(blocks_.begin() + long(i) + 1, Block{uint16_t(seg + paragraphs), uint16_t(b.paragraphs - paragraphs), -1});
        blocks_[i].paragraphs = paragraphs;
        blocks_[i].owner = owner;
        return seg;
    }
    return std::nullopt;
}


bool MemoryArena::release(uint16_t segment) {
    for (auto& b : blocks_)
        if (b.segment == segment && b.owner != -1) {
            b.owner = -1;
            // Erasing here invalidates the outer loop's iterators, so the function must return
            // after the merge and not go on with that loop.
            for (std::size_t i = 0; i + 1 < blocks_.size();) {
                if (blocks_[i].owner == -1 && blocks_[i + 1].owner == -1) {
                    blocks_[i].paragraphs = uint16_t(blocks_[i].paragraphs + blocks_[i + 1].paragraphs);
                    blocks_.erase(blocks_.begin() + long(i) + 1);
                } else {
                    ++i;
                }
            }
            return true;
        }
    return false;
}

bool MemoryArena::resize(uint16_t segment, uint16_t paragraphs) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (b.segment != segment || b.owner == -1) continue;
        if (paragraphs <= b.paragraphs) {
            uint16_t rest = uint16_t(b.paragraphs - paragraphs);
            b.paragraphs = paragraphs;
            if (rest) {
                // A free neighbour absorbs the tail by starting earlier. Shrinking a block at
                // 1000h from 20h to 18h moves a free block of 10h from 1020h to 1018h and makes it
                // 18h long, so no merge pass is needed.
                if (i + 1 < blocks_.size() && blocks_[i + 1].owner == -1) {
                    blocks_[i + 1].segment = uint16_t(blocks_[i + 1].segment - rest);
                    blocks_[i + 1].paragraphs = uint16_t(blocks_[i + 1].paragraphs + rest);
                } else {
                    blocks_.insert(blocks_.begin() + long(i) + 1, Block{uint16_t(segment + paragraphs), rest, -1});
                }
            }
            return true;
        }
        return false;
    }
    return false;
}

void MemoryArena::releaseOwner(int owner) {
    bool again = true;
    // Each release may erase entries and upset the iteration, so the scan starts again from the
    // front until no block of the owner is left.
    while (again) {
        again = false;
        for (auto& b : blocks_)
            if (b.owner == owner) {
                release(b.segment);
                again = true;
                break;
            }
    }
}

uint16_t MemoryArena::largestFree() const {
    uint16_t best = 0;
    for (const auto& b : blocks_)
        if (b.owner == -1 && b.paragraphs > best) best = b.paragraphs;
    return best;
}

// Answers only for the start segment of an owned block; a free block or a segment inside a block
// gives none.
std::optional<uint16_t> MemoryArena::sizeOf(uint16_t segment) const {
    for (const auto& b : blocks_)
        if (b.segment == segment && b.owner != -1) return b.paragraphs;
    return std::nullopt;
}

std::optional<int> MemoryArena::ownerOf(uint32_t linear) const {
    // Compares in bytes with the end excluded: a block at 1000h of 10h paragraphs holds 10000h to
    // 100FFh.
    for (const auto& b : blocks_)
        if (linear >= uint32_t(b.segment) * 16 && linear < (uint32_t(b.segment) + b.paragraphs) * 16)
            return b.owner == -1 ? std::nullopt : std::optional<int>(b.owner);
    return std::nullopt;
}

}  // namespace machine
