/*
 * Keeps two lists in the blocks of a paged store, with 16-bit fields stored low byte first.
 * AddList packs paths into a chain of blocks and gives them back through a cursor in the order
 * they came. OperationList links fixed-size entries by block and position, so add can put one
 * between two others without moving either, and takeFirst yields them by rising offset. In both,
 * block 0 means none, and a changed block is marked before the call returns.
 */
#include "librarian/op_lists.h"

#include <cstring>

namespace librarian {

namespace {
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
}  // namespace

// Add list block: byte 0 words in use (header words counted), bytes 2-3 next block, then
// entries of a length byte (name length + 1), the name, a NUL and a fill to a word boundary.
void AddList::append(std::string_view path) {
    unsigned length = static_cast<unsigned>(path.size());
    // Counts the length byte, the name and the NUL, rounded up to words: a path of 5 characters
    // takes 7 bytes, so 4 words. next must step by the same formula. The length byte holds length
    // + 1, which limits a path to 254 characters.
    unsigned words = (length + 3) / 2;
    uint8_t* block = current_ != 0 ? vm_.vmFetch(current_, true) : nullptr;
    if (block == nullptr || block[0] + words > 256) {
        PageHandle fresh = vm_.vmAlloc();
        if (block != nullptr) {
            put16(block + 2, fresh);
            vm_.vmMark(current_);
        } else {
            first_ = fresh;
        }
        block = vm_.vmFetch(fresh, false);
        std::memset(block, 0, VM_PAGE_SIZE);
        block[0] = 2;
        current_ = fresh;
    }
    uint8_t* entry = block + 2 * block[0];
    entry[0] = static_cast<uint8_t>(length + 1);
    std::memcpy(entry + 1, path.data(), length);
    entry[1 + length] = 0;
    unsigned used = block[0] + words;
    // A count of 256 does not fit in the byte, so a filled block reads 255. An entry of two or
    // more words starts at word 254 at the latest, so next still finds it.
    block[0] = static_cast<uint8_t>(used >= 256 ? 255 : used);
    vm_.vmMark(current_);
}

bool AddList::next(Cursor& cursor, std::string& path) {
    while (cursor.block != 0) {
        const uint8_t* block = vm_.vmFetch(cursor.block, true);
        if (cursor.word < block[0]) {
            const uint8_t* entry = block + 2 * cursor.word;
            unsigned length = entry[0] - 1u;
            path.assign(reinterpret_cast<const char*>(entry + 1), length);
            cursor.word = static_cast<uint16_t>(cursor.word + (length + 3) / 2);
            return true;
        }
        cursor = Cursor{get16(block + 2), 2};
    }
    return false;
}

// Operation entries, 10 bytes: next block, next position, offset (32 bits), bits. Byte 0 of
// a block counts its entries; entries start at offset 2, 51 to a block.
namespace {
constexpr unsigned OP_SIZE = 10, OP_FIRST = 2, OPS_PER_BLOCK = (VM_PAGE_SIZE - OP_FIRST) / OP_SIZE;
}

OperationList::Ref OperationList::store(int32_t offset, uint16_t bits, Ref next) {
    uint8_t* block = currentBlock_ != 0 ? vm_.vmFetch(currentBlock_, true) : nullptr;
    if (block == nullptr || block[0] >= OPS_PER_BLOCK) {
        currentBlock_ = vm_.vmAlloc();
        block = vm_.vmFetch(currentBlock_, false);
        std::memset(block, 0, VM_PAGE_SIZE);
    }
    // With 2 entries counted, the new one goes to byte 22. These blocks are not linked to one
    // another: an entry is reached through the reference in the entry before it.
    uint16_t pos = static_cast<uint16_t>(OP_FIRST + OP_SIZE * block[0]);
    ++block[0];
    uint8_t* entry = block + pos;
    put16(entry, next.block);
    put16(entry + 2, next.pos);
    uint32_t value = static_cast<uint32_t>(offset);
    put16(entry + 4, static_cast<uint16_t>(value));
    put16(entry + 6, static_cast<uint16_t>(value >> 16));
    put16(entry + 8, bits);
    vm_.vmMark(currentBlock_);
    return Ref{currentBlock_, pos};
}

// Stops at the first entry whose offset is not below the new one; an equal offset just gains the
// bits. With 512 and 2048 listed, adding 1024 stops at 2048, which becomes the new entry's next,
// and 512 is then linked to the new entry.
void OperationList::add(int32_t offset, uint16_t bits) {
    Ref previous;
    Ref current{headBlock_, headPos_};
    while (current.block != 0) {
        uint8_t* entry = vm_.vmFetch(current.block, true) + current.pos;
        int32_t at = static_cast<int32_t>(get16(entry + 4) | (uint32_t{get16(entry + 6)} << 16));
        if (at == offset) {
            put16(entry + 8, static_cast<uint16_t>(get16(entry + 8) | bits));
            vm_.vmMark(current.block);
            return;
        }
        if (at > offset) break;
        previous = current;
        current = Ref{get16(entry), get16(entry + 2)};
    }
    Ref created = store(offset, bits, current);
    if (previous.block == 0) {
        headBlock_ = created.block;
        headPos_ = created.pos;
    } else {
        // Fetched again, since store may have brought in another block.
        uint8_t* entry = vm_.vmFetch(previous.block, true) + previous.pos;
        put16(entry, created.block);
        put16(entry + 2, created.pos);
        vm_.vmMark(previous.block);
    }
}

OperationList::Ref OperationList::read(Ref at, int32_t& offset, uint16_t& bits) {
    const uint8_t* entry = vm_.vmFetch(at.block, true) + at.pos;
    offset = static_cast<int32_t>(get16(entry + 4) | (uint32_t{get16(entry + 6)} << 16));
    bits = get16(entry + 8);
    return Ref{get16(entry), get16(entry + 2)};
}

// The entry's bytes stay in their block and currentBlock_ is kept, so later additions go on
// filling it.
bool OperationList::takeFirst(int32_t& offset, uint16_t& bits) {
    if (headBlock_ == 0) return false;
    const Ref next = read(Ref{headBlock_, headPos_}, offset, bits);
    headBlock_ = next.block;
    headPos_ = next.pos;
    return true;
}

}  // namespace librarian
