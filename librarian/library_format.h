// The library file: header page, modules on page boundaries, end record, and a hashed
// dictionary of 512-byte blocks. Name comparison, the name hash, the block-count choice, the
// header and end records, and the entry layout of one dictionary block.
#pragma once
#include <array>
#include <cstdint>

namespace librarian {

class FileLayer;

inline constexpr uint8_t LIB_HEADER = 0xF0;
inline constexpr uint8_t LIB_END = 0xF1;
inline constexpr uint16_t DICT_BLOCK_SIZE = 512;
inline constexpr uint16_t DICT_BUCKETS = 37;
inline constexpr uint16_t DICT_FREE_INDEX = 37;  // offset of the free index in a block
inline constexpr uint8_t DICT_EMPTY_FREE = 19;   // first entry at offset 38
inline constexpr uint8_t DICT_BLOCK_FULL = 0xFF;
inline constexpr uint16_t MAX_DICT_BLOCKS = 251;

extern const std::array<uint16_t, 55> PRIME_TABLE;

// Names are counted strings: a length byte followed by the characters.
uint8_t foldLatin(uint8_t c);
bool namesEqual(const uint8_t* a, const uint8_t* b);
int compareNames(const uint8_t* a, const uint8_t* b);  // <0, 0, >0; a prefix is the smaller

struct NameHash {
    uint16_t blockIndex = 0, blockDelta = 0, bucketIndex = 0, bucketDelta = 0;
};
NameHash hashName(const uint8_t* counted, uint16_t blocks);

// The dictionary size for N names of total length T; 0 when more than 251 blocks are needed.
uint16_t chooseBlockCount(uint32_t names, uint32_t totalLength);
// The next larger block count of the prime table; 0 after the largest.
uint16_t nextBlockCount(uint16_t blocks);

struct LibraryHeader {
    uint16_t pageShift = 0;
    uint32_t dictOffset = 0;
    uint16_t dictBlocks = 0;
};
enum class HeaderResult { Valid, Invalid, Unreadable };
// Reads the header record; the slot then stands at the first module.
HeaderResult readLibraryHeader(FileLayer& files, uint16_t slot, LibraryHeader& header);

// Writers of the library's own records; each returns 0 or the file layer's status.
uint16_t writeLibraryHeader(FileLayer& files, uint16_t slot, uint16_t pageShift);
// The end record at position (the slot's write position); next gets the dictionary offset.
uint16_t writeEndRecord(FileLayer& files, uint16_t slot, uint32_t position, uint32_t& next);
// Moves to offset 3 and writes the dictionary offset and block count; seekFailed tells which
// of the two steps failed.
uint16_t patchLibraryHeader(FileLayer& files, uint16_t slot, uint32_t dictOffset, uint16_t blocks, bool& seekFailed);

// The file offset just past the end record that starts at E (a multiple of 512).
inline uint32_t endRecordFill(uint32_t position) { return (512 - ((position + 3) % 512)) % 512; }
inline uint32_t roundUpToPage(uint32_t position, uint16_t shift) {
    uint32_t size = uint32_t{1} << shift;
    return (position + size - 1) & ~(size - 1);
}

// One dictionary block in memory.
void initDictBlock(uint8_t* block);
enum class ProbeResult { Found, Empty, Other };
// Looks at the bucket of a block: an empty bucket, the sought name (page number filled in), or
// another entry (also an entry that does not fit the block, which a damaged file may hold).
ProbeResult probeBucket(const uint8_t* block, uint16_t bucket, const uint8_t* name, uint16_t& page);
// Stores the entry at the block's free index when it fits; false (and the block marked full)
// when it does not.
bool storeEntry(uint8_t* block, uint16_t bucket, const uint8_t* name, uint16_t page);

}  // namespace librarian
