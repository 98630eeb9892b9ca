#include "machine/dos_memory.h"

#include <gtest/gtest.h>

namespace {

using machine::MemoryArena;

// The paragraphs from `segment` on that one owner holds without a break, as ownerOf() shows
// them: the size of the block that starts there while the block after it has another owner.
uint16_t paragraphsHeldFrom(const MemoryArena& arena, uint16_t segment) {
    const auto owner = arena.ownerOf(uint32_t(segment) * 16);
    if (!owner) return 0;
    uint32_t end = segment;
    while (end < 0x10000 && arena.ownerOf(end * 16) == owner) ++end;
    return uint16_t(end - segment);
}

TEST(MemoryArena, FirstFitSplitsTheFirstFreeBlockThatIsLargeEnough) {
    MemoryArena arena(0x1000, 0x2000);
    EXPECT_EQ(arena.largestFree(), 0x1000);
    const auto a = arena.allocate(0x100, 1);
    const auto b = arena.allocate(0x200, 2);
    const auto c = arena.allocate(0x100, 3);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(*a, 0x1000);
    EXPECT_EQ(*b, 0x1100);
    EXPECT_EQ(*c, 0x1300);
    EXPECT_EQ(arena.largestFree(), 0xC00);
    ASSERT_TRUE(arena.release(*b));
    // The hole of 200h paragraphs comes first: a block that fits goes there.
    EXPECT_EQ(arena.allocate(0x80, 4), 0x1100);
    EXPECT_EQ(arena.allocate(0x200, 5), 0x1400);  // no longer fits the hole
    EXPECT_EQ(paragraphsHeldFrom(arena, 0x1100), 0x80);
    EXPECT_EQ(arena.largestFree(), 0xA00);
    EXPECT_FALSE(arena.allocate(0xA01, 6));
    EXPECT_EQ(arena.allocate(0xA00, 6), 0x1600);
    EXPECT_EQ(arena.largestFree(), 0x180);  // the rest of the hole
    EXPECT_FALSE(arena.allocate(0, 7));
}

TEST(MemoryArena, FreeNeighboursMerge) {
    MemoryArena arena(0x1000, 0x1400);
    const auto a = arena.allocate(0x100, 1), b = arena.allocate(0x100, 2), c = arena.allocate(0x100, 3);
    ASSERT_TRUE(arena.release(*a));
    ASSERT_TRUE(arena.release(*c));  // merges with the free tail
    EXPECT_EQ(arena.largestFree(), 0x200);
    ASSERT_TRUE(arena.release(*b));  // joins both sides
    EXPECT_EQ(arena.largestFree(), 0x400);
    EXPECT_FALSE(arena.release(*b));  // not a block any more
    EXPECT_FALSE(arena.release(0x1050));  // not a block's start
    EXPECT_EQ(arena.allocate(0x400, 1), 0x1000);
}

TEST(MemoryArena, OwnersAndEndedPrograms) {
    MemoryArena arena(0x1000, 0x2000);
    const auto a = arena.allocate(0x100, 7), b = arena.allocate(0x100, 8), c = arena.allocate(0x100, 7);
    EXPECT_EQ(arena.ownerOf(0x10000), 7);
    EXPECT_EQ(arena.ownerOf(0x10FFF), 7);
    EXPECT_EQ(arena.ownerOf(0x11000), 8);
    EXPECT_EQ(arena.ownerOf(0x14000), std::nullopt);  // free
    EXPECT_EQ(arena.ownerOf(0x500), std::nullopt);     // below the arena
    EXPECT_EQ(arena.ownerOf(0xFFFFF), std::nullopt);   // above it
    arena.releaseOwner(7);
    EXPECT_EQ(arena.ownerOf(*a * 16), std::nullopt);
    EXPECT_EQ(arena.ownerOf(*c * 16), std::nullopt);
    EXPECT_EQ(paragraphsHeldFrom(arena, *b), 0x100);
    EXPECT_EQ(arena.largestFree(), 0xE00);  // block c merged with the tail
}

TEST(MemoryArena, Resize) {
    MemoryArena arena(0x1000, 0x2000);
    const auto a = arena.allocate(0x100, 1);
    EXPECT_TRUE(arena.resize(*a, 0x800));  // grows into the free space after it
    EXPECT_EQ(paragraphsHeldFrom(arena, *a), 0x800);
    const auto b = arena.allocate(0x100, 2);
    EXPECT_EQ(b, 0x1800);
    EXPECT_FALSE(arena.resize(*a, 0x801));  // the next block is taken
    EXPECT_TRUE(arena.resize(*a, 0x10));     // shrinks; the rest is free again
    EXPECT_EQ(arena.largestFree(), 0x7F0);
    EXPECT_EQ(arena.allocate(0x7F0, 3), 0x1010);
    EXPECT_TRUE(arena.release(0x1010));
    EXPECT_TRUE(arena.resize(*b, 0x800));    // to the very end
    EXPECT_EQ(arena.largestFree(), 0x7F0);
    EXPECT_FALSE(arena.resize(*b, 0x801));
    EXPECT_FALSE(arena.resize(0x1234, 1));
    EXPECT_FALSE(arena.resize(*a, 0));
}

}  // namespace
