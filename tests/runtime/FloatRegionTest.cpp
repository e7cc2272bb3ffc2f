/*
 * Checks that reserved float storage becomes usable by commits, which raise the committed count in
 * whole pages up to the capacity. Tests go through the owning wrapper or the plain region
 * functions, and a shared injection counter makes a chosen commit fail.
 */
#include "runtime/FloatRegion.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kv6::core {
namespace {

std::size_t pageFloats() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / sizeof(float); }

class FloatRegionTest : public ::testing::Test {
protected:
    // The counter is shared by all tests, so an injection left unspent by a test that stopped
    // early would fail a commit in the next one.
    void TearDown() override { commitFailureInjection().store(0); }
};

TEST_F(FloatRegionTest, TrivialCommitsSucceedWithoutChange)
{
    FloatRegion empty;
    EXPECT_TRUE(commitFloats(empty, 100));  // capacity 0
    ReservedFloats r(1000);
    ASSERT_NE(r.data(), nullptr);
    EXPECT_TRUE(r.commit(0));
    EXPECT_EQ(r.committed(), 0u);
}

TEST_F(FloatRegionTest, NullDataFails)
{
    FloatRegion bogus {nullptr, 100, 0};
    EXPECT_FALSE(commitFloats(bogus, 10));
}

TEST_F(FloatRegionTest, CommitsWholePagesButNeverPastCapacity)
{
    // The 17 extra floats leave the last page partly outside the capacity. With 4096-byte pages a
    // page holds 1024 floats, so the capacity is 3089: commit(10) gives 1024, and the last commit
    // gives 3089, not 4096.
    const std::size_t capacity = pageFloats() * 3 + 17;
    ReservedFloats r(capacity);
    ASSERT_TRUE(r.commit(10));
    EXPECT_EQ(r.committed(), pageFloats());
    for (std::size_t i = 0; i < r.committed(); ++i)
        r.data()[i] = static_cast<float>(i);  // writable

    ASSERT_TRUE(r.commit(5));  // already committed: no change
    EXPECT_EQ(r.committed(), pageFloats());

    ASSERT_TRUE(r.commit(capacity * 10));  // asks for more than the capacity
    EXPECT_EQ(r.committed(), capacity);
    r.data()[capacity - 1] = 1.0f;
    EXPECT_EQ(r.data()[pageFloats() - 1], static_cast<float>(pageFloats() - 1));  // kept
}

TEST_F(FloatRegionTest, InjectedFailureOnceThenSuccess)
{
    ReservedFloats r(pageFloats() * 2);
    commitFailureInjection().store(1);
    EXPECT_TRUE(r.commit(0));  // nothing to change: the injection is not spent
    EXPECT_EQ(commitFailureInjection().load(), 1);
    EXPECT_FALSE(r.commit(4));
    EXPECT_EQ(r.committed(), 0u);
    EXPECT_EQ(commitFailureInjection().load(), 0);
    EXPECT_TRUE(r.commit(4));
    EXPECT_EQ(r.committed(), pageFloats());
}

TEST_F(FloatRegionTest, ReleaseEmptiesAndMoveTransfers)
{
    ReservedFloats a(100);
    ASSERT_TRUE(a.commit(100));
    float* data = a.data();
    ReservedFloats b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(b.data(), data);
    // 100 floats fill less than a page, so the capacity sets the count here.
    EXPECT_EQ(b.committed(), 100u);
    FloatRegion region = reserveFloats(64);
    releaseFloats(region);
    EXPECT_EQ(region.data, nullptr);
    EXPECT_EQ(region.capacity, 0u);
    releaseFloats(region);  // twice is harmless
}

}  // namespace
}  // namespace kv6::core
