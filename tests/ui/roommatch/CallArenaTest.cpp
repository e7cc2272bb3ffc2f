#include "ui/roommatch/CallArena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace rm = kv6::ui::zemedit::logic::roommatch;

TEST(RoomMatchCallArena, ReusesAFreedBlockOnlyForItsSizeClass)
{
    rm::CallArena arena;
    const rm::CallArenaScope scope(arena);
    void* small = arena.allocate(24);
    void* other = arena.allocate(100);
    arena.deallocate(small, 24);
    EXPECT_NE(arena.allocate(100), small);  // another class cuts fresh space
    EXPECT_EQ(arena.allocate(32), small);   // 24 and 32 share a class
    arena.deallocate(other, 100);
}

TEST(RoomMatchCallArena, HeapBlocksStayWithTheHeap)
{
    // Made before the call: freed during it, it goes back to the heap and
    // is never handed out by the arena. Large requests never touch the arena.
    rm::ArenaAllocator<std::uint64_t> alloc;
    std::uint64_t* early = alloc.allocate(3);
    rm::CallArena arena;
    {
        const rm::CallArenaScope scope(arena);
        alloc.deallocate(early, 3);
        std::uint64_t* next = alloc.allocate(3);
        EXPECT_NE(next, early);
        alloc.deallocate(next, 3);
        std::uint64_t* large = alloc.allocate(1024);
        const std::size_t blocks = arena.blockCount();
        alloc.deallocate(large, 1024);
        EXPECT_EQ(arena.blockCount(), blocks);
    }
    EXPECT_EQ(rm::CallArena::current(), nullptr);
}

TEST(RoomMatchCallArena, ScopesNestAndRestoreTheOuterArena)
{
    rm::CallArena outer, inner;
    {
        const rm::CallArenaScope a(outer);
        {
            const rm::CallArenaScope b(inner);
            EXPECT_EQ(rm::CallArena::current(), &inner);
        }
        EXPECT_EQ(rm::CallArena::current(), &outer);
    }
    EXPECT_EQ(rm::CallArena::current(), nullptr);
}

TEST(RoomMatchCallArena, ContainersSpanManyBlocksAndReuseFreedNodes)
{
    rm::CallArena arena;
    const rm::CallArenaScope scope(arena);
    constexpr int kCount = 60000;  // several blocks, so the block table grows
    rm::ArenaMap<int, std::string> map;
    for (int i = 0; i < kCount; ++i)
        map.emplace(i, std::to_string(i));
    ASSERT_GT(arena.blockCount(), 4u);
    for (int i = 0; i < kCount; i += 997)
        EXPECT_EQ(map.at(i), std::to_string(i));
    const std::size_t blocks = arena.blockCount();
    map.clear();
    for (int i = 0; i < kCount; ++i)
        map.emplace(i, "x");
    EXPECT_EQ(arena.blockCount(), blocks);  // the freed nodes served the new ones
}
