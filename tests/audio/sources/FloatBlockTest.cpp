/*
 * Checks a float buffer that uses the heap below a size threshold and a memory mapping from it
 * upward. The tests cover zeroing, moving, failed allocation and committing a mapping in stages.
 */
#include "audio/sources/FloatBlock.h"

#include <gtest/gtest.h>

#include <new>

namespace kv6::render {
namespace {

TEST(FloatBlock, AllocationRule)
{
    FloatBlock small;
    small.reset(kMappedFloatThreshold - 1);
    EXPECT_FALSE(small.mapped());
    FloatBlock large;
    large.reset(kMappedFloatThreshold);
    EXPECT_TRUE(large.mapped());
    // Looks at every thousandth float, enough to sample the whole mapping cheaply.
    for (std::uint64_t i = 0; i < large.size(); i += 1000)
        EXPECT_EQ(large[i], 0.0f);
    large[100] = 3.0f;
    large.clear();
    EXPECT_EQ(large[100], 0.0f);
    large.reset(0);
    EXPECT_EQ(large.data(), nullptr);
    EXPECT_FALSE(large.mapped());

    // Moving hands over the storage and leaves the source with size 0.
    FloatBlock moved(std::move(small));
    EXPECT_EQ(moved.size(), kMappedFloatThreshold - 1);
    EXPECT_EQ(small.size(), 0u);
}

TEST(FloatBlock, ImpossibleCountsThrowAndLeaveItEmpty)
{
    FloatBlock b;
    b.reset(10);
    // 2^32 floats would need 16 GiB. The ten floats held before are gone after the throw.
    EXPECT_THROW(b.reset(0x100000000ull), std::bad_alloc);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.data(), nullptr);

    // The setting outlives this block, so it is put back to 0 before later commits.
    core::commitFailureInjection().store(1);
    EXPECT_THROW(b.reset(kMappedFloatThreshold * 2), std::bad_alloc);
    core::commitFailureInjection().store(0);
    EXPECT_EQ(b.data(), nullptr);
}

// A reserved mapping is usable only as far as it was committed; a heap block at once.
TEST(FloatBlock, ReserveThenCommitPrefixes)
{
    FloatBlock large;
    large.reserve(kMappedFloatThreshold * 4);
    EXPECT_TRUE(large.mapped());
    EXPECT_EQ(large.committed(), 0u);
    ASSERT_TRUE(large.commit(100));
    // A commit may cover more than was asked, so only the lower bound is checked.
    EXPECT_GE(large.committed(), 100u);
    large[99] = 1.0f;
    ASSERT_TRUE(large.commit(kMappedFloatThreshold * 4));
    EXPECT_EQ(large.committed(), kMappedFloatThreshold * 4);
    EXPECT_EQ(large[kMappedFloatThreshold * 4 - 1], 0.0f);

    FloatBlock failing;
    failing.reserve(kMappedFloatThreshold * 2);
    core::commitFailureInjection().store(1);
    EXPECT_FALSE(failing.commit(10));
    core::commitFailureInjection().store(0);
    EXPECT_EQ(failing.committed(), 0u);

    FloatBlock small;
    small.reserve(50);
    EXPECT_EQ(small.committed(), 50u);
    // On a heap block commit succeeds even for a count beyond the 50 floats reserved.
    EXPECT_TRUE(small.commit(1000000));
}

}  // namespace
}  // namespace kv6::render
