// Conventional memory as DOS hands it out: blocks of paragraphs between the end of the kernel
// and the top of memory, first fit, each block owned by a program (or free).
#pragma once
#include <cstdint>
#include <optional>
#include <vector>

namespace machine {

class MemoryArena {
public:
    MemoryArena(uint16_t firstSegment, uint16_t endSegment);  // [first, end) in paragraphs

    std::optional<uint16_t> allocate(uint16_t paragraphs, int owner);  // segment of the block
    bool release(uint16_t segment);                                    // false: no block starts there
    bool resize(uint16_t segment, uint16_t paragraphs);                // shrink, or grow into free space after it
    void releaseOwner(int owner);                                      // every block of a program that ended
    uint16_t largestFree() const;                                      // paragraphs
    std::optional<int> ownerOf(uint32_t linear) const;                 // owner of the block holding the address

private:
    struct Block {
        uint16_t segment;
        uint16_t paragraphs;
        int owner;  // -1 = free
    };
    std::vector<Block> blocks_;  // in address order, covering the arena
};

}  // namespace machine
