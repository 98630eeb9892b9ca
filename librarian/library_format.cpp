/*
 * Reads and writes the parts of a library that frame its modules: the header page, the end record
 * and the hashed dictionary blocks. Names are counted strings, a length byte and then the
 * characters. For the dictionary, hashName gives a starting block and bucket with a step for each,
 * probeBucket examines one bucket and storeEntry fills one; walking from probe to probe is left to
 * the caller. The writers stop at the first file layer error and return it. The header goes out
 * before the dictionary's place is known, so patchLibraryHeader fills that in later.
 */
#include "librarian/library_format.h"

#include <algorithm>
#include <cstring>

#include "librarian/file_layer.h"

namespace librarian {

// Must stay ascending, since the choosers below return the first entry that fits. With a prime
// count, a block step from 1 to blocks - 1 reaches every block before it repeats.
const std::array<uint16_t, 55> PRIME_TABLE = {
    1,   2,   3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,
    67,  71,  73,  79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157,
    163, 167, 173, 179, 181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251};

uint8_t foldLatin(uint8_t c) { return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c; }

bool namesEqual(const uint8_t* a, const uint8_t* b) {
    if (a[0] != b[0]) return false;
    for (unsigned i = 1; i <= a[0]; ++i)
        if (foldLatin(a[i]) != foldLatin(b[i])) return false;
    return true;
}

// When one name is the start of the other, the shorter sorts first: "AB" against "abc" gives 2 - 3
// = -1.
int compareNames(const uint8_t* a, const uint8_t* b) {
    unsigned n = std::min(a[0], b[0]);
    for (unsigned i = 1; i <= n; ++i) {
        uint8_t x = foldLatin(a[i]), y = foldLatin(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return int{a[0]} - int{b[0]};
}

namespace {
uint16_t rotl2(uint16_t v) { return static_cast<uint16_t>((v << 2) | (v >> 14)); }
uint16_t rotr2(uint16_t v) { return static_cast<uint16_t>((v >> 2) | (v << 14)); }
}  // namespace

// The front pointer starts on the length byte and the back pointer on the last character, so for
// "AB" the front reads 2, 'A' and the back reads 'B', 'A'. Setting bit 0x20 makes names that
// differ only in Latin case hash alike, as namesEqual requires.
NameHash hashName(const uint8_t* counted, uint16_t blocks) {
    NameHash h;
    unsigned length = counted[0];
    const uint8_t* front = counted;
    const uint8_t* back = counted + length;
    for (unsigned i = 0; i < length; ++i) {
        uint16_t f = *front++ | 0x20;
        h.blockIndex = rotl2(h.blockIndex) ^ f;
        h.bucketDelta = rotr2(h.bucketDelta) ^ f;
        uint16_t k = *back-- | 0x20;
        h.bucketIndex = rotr2(h.bucketIndex) ^ k;
        h.blockDelta = rotl2(h.blockDelta) ^ k;
    }
    if (blocks == 0) blocks = 1;
    h.blockIndex %= blocks;
    h.blockDelta %= blocks;
    // A step of 0 would probe the same block forever; the bucket step below is kept from 0 for the
    // same reason.
    if (h.blockDelta == 0) h.blockDelta = 1;
    h.bucketIndex %= DICT_BUCKETS;
    h.bucketDelta %= DICT_BUCKETS;
    if (h.bucketDelta == 0) h.bucketDelta = 1;
    return h;
}

uint16_t chooseBlockCount(uint32_t names, uint32_t totalLength) {
    if (names == 0) return 1;
    // The 4 bytes per name cover the length byte, the page number and a possible padding byte. 100
    // names of 800 bytes in total average 1200 / 100 + 1 = 13, so 474 / 13 = 36 fit a block and
    // room asks for 100 / 36 + 1 = 3 blocks.
    uint32_t average = (totalLength + 4 * names) / names + 1;
    uint32_t perBlock = 474 / average;
    // Names too long for even one to fit ask for more blocks than the table has, which ends in the
    // 0 that means no count will do.
    uint32_t byRoom = perBlock == 0 ? UINT32_MAX : names / perBlock + 1;
    uint32_t byBuckets = names / DICT_BUCKETS + 1;
    uint32_t needed = std::max(byRoom, byBuckets);
    for (uint16_t prime : PRIME_TABLE)
        if (prime >= needed) return prime;
    return 0;
}

uint16_t nextBlockCount(uint16_t blocks) {
    for (uint16_t prime : PRIME_TABLE)
        if (prime > blocks) return prime;
    return 0;
}

// Reads from the slot's current position, and header is set only when the result is Valid.
HeaderResult readLibraryHeader(FileLayer& files, uint16_t slot, LibraryHeader& header) {
    uint8_t type = 0;
    if (files.fileGetByte(slot, type)) return HeaderResult::Unreadable;
    if (type != LIB_HEADER) return HeaderResult::Invalid;
    uint16_t length = 0;
    if (files.fileGetWord(slot, length)) return HeaderResult::Unreadable;
    // The length word leaves out the type byte and itself, so 13 means a page of 16 bytes and a
    // shift of 4. Only powers of two from 16 to 32768 are accepted.
    uint32_t pageSize = uint32_t{length} + 3;
    uint16_t shift = 0;
    for (uint16_t k = 4; k <= 15; ++k)
        if (pageSize == (uint32_t{1} << k)) shift = k;
    if (shift == 0) return HeaderResult::Invalid;
    uint16_t low = 0, high = 0, blocks = 0;
    if (files.fileGetWord(slot, low) || files.fileGetWord(slot, high) || files.fileGetWord(slot, blocks))
        return HeaderResult::Unreadable;
    // No library this format produces has more blocks than the prime table's largest entry.
    if (blocks > MAX_DICT_BLOCKS) return HeaderResult::Invalid;
    // Six bytes of the body are already read; taking the rest leaves the slot at the first byte
    // after the header page.
    for (uint32_t i = 6; i < length; ++i) {
        uint8_t ignored;
        if (files.fileGetByte(slot, ignored)) return HeaderResult::Unreadable;
    }
    header.pageShift = shift;
    header.dictOffset = uint32_t{low} | (uint32_t{high} << 16);
    header.dictBlocks = blocks;
    return HeaderResult::Valid;
}

uint16_t writeLibraryHeader(FileLayer& files, uint16_t slot, uint16_t pageShift) {
    uint32_t pageSize = uint32_t{1} << pageShift;
    uint16_t e = files.filePutByte(slot, LIB_HEADER);
    if (!e) e = files.filePutWord(slot, static_cast<uint16_t>(pageSize - 3));
    for (uint32_t i = 3; !e && i < pageSize; ++i) e = files.filePutByte(slot, 0);
    return e;
}

// The record starts at position, and next receives the offset just after its 3 bytes and fill,
// where the dictionary goes. It is set even when a write failed, so it counts only with a result
// of 0.
uint16_t writeEndRecord(FileLayer& files, uint16_t slot, uint32_t position, uint32_t& next) {
    uint32_t fill = endRecordFill(position);
    uint16_t e = files.filePutByte(slot, LIB_END);
    if (!e) e = files.filePutWord(slot, static_cast<uint16_t>(fill));
    for (uint32_t i = 0; !e && i < fill; ++i) e = files.filePutByte(slot, 0);
    next = position + 3 + fill;
    return e;
}

uint16_t patchLibraryHeader(FileLayer& files, uint16_t slot, uint32_t dictOffset, uint16_t blocks, bool& seekFailed) {
    seekFailed = false;
    // Offset 3 is just past the type byte and length word, where readLibraryHeader expects these
    // three words. The slot is left at byte 9.
    if (uint16_t e = files.fileSeek(slot, 3)) {
        seekFailed = true;
        return e;
    }
    uint16_t e = files.filePutWord(slot, static_cast<uint16_t>(dictOffset));
    if (!e) e = files.filePutWord(slot, static_cast<uint16_t>(dictOffset >> 16));
    if (!e) e = files.filePutWord(slot, blocks);
    return e;
}

// Zeroed buckets are what probeBucket reports as Empty.
void initDictBlock(uint8_t* block) {
    std::memset(block, 0, DICT_BLOCK_SIZE);
    block[DICT_FREE_INDEX] = DICT_EMPTY_FREE;
}

ProbeResult probeBucket(const uint8_t* block, uint16_t bucket, const uint8_t* name, uint16_t& page) {
    uint8_t word = block[bucket];
    if (word == 0) return ProbeResult::Empty;
    unsigned offset = 2u * word;
    if (offset >= DICT_BLOCK_SIZE) return ProbeResult::Other;
    unsigned length = block[offset];
    // The length byte, the name and two page bytes must all lie inside the block before they are
    // read; an entry that runs over counts as another name.
    if (offset + 1 + length + 2 > DICT_BLOCK_SIZE) return ProbeResult::Other;
    if (!namesEqual(block + offset, name)) return ProbeResult::Other;
    page = static_cast<uint16_t>(block[offset + 1 + length] | (block[offset + 2 + length] << 8));
    return ProbeResult::Found;
}

// The bucket is overwritten unchecked, so the caller must have found it empty. A name that does
// not fit marks the block full, and later names are then refused even if shorter.
bool storeEntry(uint8_t* block, uint16_t bucket, const uint8_t* name, uint16_t page) {
    unsigned freeIndex = block[DICT_FREE_INDEX];
    unsigned words = (name[0] + 4u) / 2;
    if (freeIndex == DICT_BLOCK_FULL || words >= 256 - freeIndex) {
        block[DICT_FREE_INDEX] = DICT_BLOCK_FULL;
        return false;
    }
    unsigned offset = 2 * freeIndex;
    block[bucket] = static_cast<uint8_t>(freeIndex);
    std::memcpy(block + offset, name, name[0] + 1u);
    unsigned end = offset + 1 + name[0];
    block[end++] = static_cast<uint8_t>(page & 0xFF);
    block[end++] = static_cast<uint8_t>(page >> 8);
    // Entries start on whole words because a bucket holds a word index. From free index 20, a name
    // of 4 characters fills bytes 40 to 46, and the next entry starts at word 24.
    unsigned nextFree = (end + 1) / 2;
    block[DICT_FREE_INDEX] = static_cast<uint8_t>(nextFree >= 256 ? DICT_BLOCK_FULL : nextFree);
    return true;
}

}  // namespace librarian
